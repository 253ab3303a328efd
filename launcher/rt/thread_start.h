// The launcher's threads, each created with a stack reserve of its own. A
// thread created without one takes the image's, 9.4 MiB (what the main
// thread gets), and Wine commits a thread's whole stack when it creates it:
// the four unpacking workers alone charged the process 38 MiB for stacks
// that use a few pages. Windows commits as a thread grows; the reserve only
// bounds it.
#pragma once
#include <windows.h>

namespace rt {

// Threads that run the launcher's own code and KERNEL32 calls. The deepest
// chain, a worker that fails and removes the run directory, has about
// 30 KiB of frames of ours (ensure_parent_dirs is a loop, not a recursion);
// the reserve leaves the system's calls eight times as much.
constexpr SIZE_T own_code_stack = 256 * 1024;
// Threads that call into other system libraries, whose depth is theirs:
// SHELL32 and the window libraries it loads and initialises, the progress
// window's, process creation. As much as the system's own worker threads commonly get.
constexpr SIZE_T system_library_stack = 1024 * 1024;

// CreateThread with `stack_reserve` as the reservation; null on failure.
HANDLE start_thread(LPTHREAD_START_ROUTINE routine, void* argument, SIZE_T stack_reserve,
                    DWORD flags = 0);

}  // namespace rt
