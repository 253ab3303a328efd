// NOTE: the launcher's own loads (ADVAPI32, SHELL32) also name System32 in
// their LoadLibraryExW flags, which covers what they import; the default
// set here also covers what those libraries load by bare name later.
#include "launcher/entry/library_search.h"
#include "formats/app_settings.h"
#include <windows.h>

void restrict_library_search() {
  SetDllDirectoryW(L"");
  if (!qorvel_app_system_dll_search) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void restrict_library_search_in_parent() {
  if (qorvel_app_system_dll_search && !qorvel_app_reuse)
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
