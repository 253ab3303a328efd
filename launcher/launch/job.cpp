// The job is made after the child exists, so its handle is never among the
// handles the child inherits, and it is never closed: the end of this
// process closes it, and that ends the child.
#include "launcher/launch/job.h"
#include "launcher/launch/kill_on_close_job.h"
#include "formats/app_settings.h"

void tie_child_to_launcher(HANDLE process) {
  if (!qorvel_app_end_with_launcher) return;
  HANDLE job = make_kill_on_close_job();
  if (job && !AssignProcessToJobObject(job, process)) CloseHandle(job);
}
