// Process creation; tests/fixtures/apps/elevation_required.cpp takes this
// file's place in a test launcher.
#include "launcher/launch/process_creation.h"

BOOL create_process(const wchar_t* exe, wchar_t* line, DWORD flags, const wchar_t* working_dir,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
  return CreateProcessW(exe, line, nullptr, nullptr, TRUE, flags, nullptr, working_dir, startup,
                        info);
}
