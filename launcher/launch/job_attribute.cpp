// The job as a creation attribute; tests/fixtures/launcher/job_attribute_refused.cpp
// takes this file's place in a test launcher.
#include "launcher/launch/job_attribute.h"

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x2000D
#endif

BOOL add_job_attribute(LPPROC_THREAD_ATTRIBUTE_LIST list, HANDLE* job) {
  return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job, sizeof *job,
                                   nullptr, nullptr);
}
