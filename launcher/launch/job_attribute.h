// Whether the system takes the job as a creation attribute, asked in a file
// of its own so that a test launcher can link one that refuses it and run
// the way of the systems before Windows 10 on any system.
#pragma once
#include <windows.h>

// Names `*job` in `list` as PROC_THREAD_ATTRIBUTE_JOB_LIST; FALSE, with the
// system's error, where the system refuses the attribute (before Windows 10).
// The list refers to `*job` until it is deleted.
BOOL add_job_attribute(LPPROC_THREAD_ATTRIBUTE_LIST list, HANDLE* job);
