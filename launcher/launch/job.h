// Tying the application's process to its launcher: however the parent ends,
// also when it is ended from outside, the child ends with it.
#pragma once
#include <windows.h>

// The job a child is created for. Where the system takes the job as a
// creation attribute (Windows 10 and later, and Wine) the child is made
// inside it, so there is no moment at which an end of the launcher could
// leave it out; elsewhere it is put in right after its creation.
struct ChildJob {
  HANDLE job;  // null: the child runs without one
  // The creation attribute naming the job; null where the system refuses it.
  LPPROC_THREAD_ATTRIBUTE_LIST attributes;
};

// CreateProcessW of `exe` with `line`, inheriting handles, with the job
// prepared first and named as a creation attribute where the system takes
// it; where it refuses the attribute, the child is created without it and
// tie_child_to_launcher assigns it afterwards. When the build ties the
// child to the launcher, the job ends the child when its last handle, held
// by this process until it ends, closes; processes the application starts
// break away silently. The job's handle is not inheritable, so the child
// never holds it itself. Where no job can be made (a system that forbids
// nested jobs) the child runs without one. False with the system's error.
BOOL create_process_in_job(ChildJob* job, const wchar_t* exe, wchar_t* line, DWORD flags,
                           const wchar_t* working_dir, STARTUPINFOEXW* startup,
                           PROCESS_INFORMATION* info);

// Once the child exists: puts it into the job unless it was created there.
// A job it cannot be put into is given up.
void tie_child_to_launcher(ChildJob* job, HANDLE process);
