// The attribute list lives in static storage of a fixed size: the system
// reports the size it needs, and a list that would not fit is not used.
#include "launcher/launch/job.h"
#include "launcher/launch/image_start.h"
#include "launcher/launch/job_attribute.h"
#include "launcher/launch/kill_on_close_job.h"
#include "formats/app_settings.h"

namespace {

// Some 48 to 72 bytes for one attribute on the systems measured.
alignas(16) unsigned char attribute_storage[256];
// The attribute refers to the handle's storage until the list is deleted.
HANDLE listed_job;

LPPROC_THREAD_ATTRIBUTE_LIST job_attribute(HANDLE job) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  if (size == 0 || size > sizeof attribute_storage) return nullptr;
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage);
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return nullptr;
  listed_job = job;
  if (!add_job_attribute(list, &listed_job)) {
    DeleteProcThreadAttributeList(list);
    return nullptr;
  }
  return list;
}

void drop_job_attribute(ChildJob* job) {
  if (!job->attributes) return;
  DeleteProcThreadAttributeList(job->attributes);
  job->attributes = nullptr;
}

}  // namespace

BOOL create_process_in_job(ChildJob* job, const wchar_t* exe, wchar_t* line, DWORD flags,
                           const wchar_t* working_dir, STARTUPINFOEXW* startup,
                           PROCESS_INFORMATION* info) {
  job->job = qorvel_app_end_with_launcher ? make_kill_on_close_job() : nullptr;
  job->attributes = job->job ? job_attribute(job->job) : nullptr;
  for (;;) {
    startup->lpAttributeList = job->attributes;
    const DWORD all_flags = flags | (job->attributes ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (create_process_image(exe, line, all_flags, working_dir, &startup->StartupInfo, info))
      return TRUE;
    // Refused before Windows 10: made without it, and assigned afterwards.
    if (!job->attributes) return FALSE;
    drop_job_attribute(job);
  }
}

void tie_child_to_launcher(ChildJob* job, HANDLE process) {
  if (!job->job) return;
  const bool created_inside = job->attributes != nullptr;
  drop_job_attribute(job);
  if (!created_inside && !AssignProcessToJobObject(job->job, process)) CloseHandle(job->job);
}
