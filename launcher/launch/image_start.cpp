// The system's own calls; the policy in force decides.
#include "launcher/launch/image_start.h"

HMODULE load_library_image(const wchar_t* path, DWORD flags) {
  return LoadLibraryExW(path, nullptr, flags);
}

BOOL create_process_image(const wchar_t* exe, wchar_t* line, DWORD flags,
                          const wchar_t* working_dir, STARTUPINFOW* startup,
                          PROCESS_INFORMATION* info) {
  // Passing TRUE lets the child inherit the event whose handle value it reads from its
  // environment; without it that number would name nothing there.
  return CreateProcessW(exe, line, nullptr, nullptr, TRUE, flags, nullptr, working_dir, startup,
                        info);
}
