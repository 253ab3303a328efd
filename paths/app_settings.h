// Per-application build settings. The packer defines these symbols in the
// object it generates for each application, so the launcher library itself
// stays generic.
#pragma once

extern "C" const wchar_t qorvel_app_company[];
extern "C" const wchar_t qorvel_app_product[];
extern "C" const wchar_t qorvel_app_version[];
// Nonzero: bare-name library loads use the system's standard search order.
extern "C" const int qorvel_app_system_dll_search;
