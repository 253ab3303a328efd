// Per-application build settings. The packer defines these symbols in the
// object it generates for each application, so the launcher library itself
// stays generic.
#pragma once

extern "C" const wchar_t qorvel_app_company[];
extern "C" const wchar_t qorvel_app_product[];
extern "C" const wchar_t qorvel_app_version[];
// Non-zero: the application's process is ended with its launcher (a job).
extern "C" const int qorvel_app_end_with_launcher;
// The run directory's template, expanded alike by parent and child; the
// packer has checked that it makes each run's directory its own.
extern "C" const wchar_t qorvel_app_run_dir[];
// Nonzero: bare-name library loads use the system's standard search order.
extern "C" const int qorvel_app_system_dll_search;
