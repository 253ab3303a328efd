// The job is made after the child exists, so its handle is never among the
// handles the child inherits, and it is never closed: the end of this
// process closes it, and that ends the child.
#include "launch/job.h"
#include "launch/kill_on_close_job.h"
#include "paths/app_settings.h"

DWORD child_creation_flags() { return qorvel_app_end_with_launcher ? CREATE_SUSPENDED : 0; }

bool start_child_in_job(HANDLE process, HANDLE thread) {
  if (!qorvel_app_end_with_launcher) return true;
  HANDLE job = make_kill_on_close_job();
  if (job && !AssignProcessToJobObject(job, process)) CloseHandle(job);
  return ResumeThread(thread) != static_cast<DWORD>(-1);
}
