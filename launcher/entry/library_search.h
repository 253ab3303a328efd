// Where the launcher's own library loads are searched: System32 only, from
// its first instruction. The executable's folder is often Downloads, and a
// library that ADVAPI32 or SHELL32 loads by bare name on the way must not
// come from there. The application's own order is set just before it runs
// (launcher/entry/main_library.cpp).
#pragma once

// First thing in every start: SetDllDirectoryW(L"") and System32 only.
// A build that asks for the standard order for its application
// (--system-dll-search) keeps that order here, in the process that may run
// the application: no process can go back to the standard order once it
// has left it.
void restrict_library_search();

// In such a build, for the parent of a fresh run, which never runs the
// application: System32 only from here on.
void restrict_library_search_in_parent();
