// The SHELL32 service the launcher uses, bound when first called. A
// process that never needs it, as a rule the child, does not load SHELL32
// and the libraries it pulls in at start-up, which costs a process start a
// noticeable share of its time.
#pragma once
#include <windows.h>

namespace rt {

// SHGetFolderPathW with no window, no token and the current path; E_FAIL
// when SHELL32 cannot be loaded.
HRESULT shell_folder_path(int folder_id, wchar_t* path);

}  // namespace rt
