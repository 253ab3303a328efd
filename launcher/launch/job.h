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

// When the build ties the child to the launcher, makes a job that ends the
// child when its last handle, held by this process until it ends, closes;
// processes the application starts break away silently. The job's handle is
// not inheritable, so the child never holds it itself. Where no job can be
// made (a system that forbids nested jobs) the child runs without one.
void prepare_child_job(ChildJob* job);

// After the system refused the creation attribute: the child is then
// created without it and assigned afterwards.
void drop_job_attribute(ChildJob* job);

// Once the child exists: puts it into the job unless it was created there.
// A job it cannot be put into is given up.
void tie_child_to_launcher(ChildJob* job, HANDLE process);
