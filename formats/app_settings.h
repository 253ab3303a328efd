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
// Where to unpack instead when the system's policy refuses to run the
// application from the run directory (--run-dir-fallback): at most
// run_dir_fallback_limit templates, checked as the run directory's is, each
// terminated, one after the other, tried in order.
constexpr int run_dir_fallback_limit = 8;
extern "C" const int qorvel_app_run_dir_fallback_count;
extern "C" const wchar_t qorvel_app_run_dir_fallbacks[];
// Nonzero: bare-name library loads use the system's standard search order.
extern "C" const int qorvel_app_system_dll_search;
// Non-zero: the run directory is unpacked once and reused (--reuse); the
// template then names one directory, its last component ending in "-" and
// qorvel_app_payload_digest.
extern "C" const int qorvel_app_reuse;
// Non-zero: with reuse, other payloads' directories beside it are kept.
extern "C" const int qorvel_app_keep_other_versions;
// Non-zero: with reuse, each start compares every file's contents with its
// digest in the manifest (--reuse-check contents), not only its size.
extern "C" const int qorvel_app_reuse_check_contents;
// 16 hexadecimal digits naming the payload (of its SHA-256).
extern "C" const wchar_t qorvel_app_payload_digest[];
// With reuse, the payload's files and sizes (formats/manifest_format.h).
extern "C" const unsigned char qorvel_app_manifest[];
// Milliseconds an unpacking may take before a GUI launcher shows its
// progress window; 0xFFFFFFFF: never (launcher/progress/progress_window.h).
extern "C" const unsigned qorvel_app_progress_after_ms;
// The window's line of text.
extern "C" const wchar_t qorvel_app_progress_text[];
// The bytes of all the payload's files together, which the bar counts to.
extern "C" const unsigned long long qorvel_app_unpacked_size;
// What the application is started with (--arg, --env, --cwd). The texts are
// templates (expand_app_text, launcher/paths/expand.h), each terminated,
// one after the other: the arguments go right after argument 0, the
// variables (NAME=VALUE; an empty value removes NAME) are set in order.
extern "C" const int qorvel_app_argument_count;
extern "C" const wchar_t qorvel_app_arguments[];
extern "C" const int qorvel_app_environment_count;
extern "C" const wchar_t qorvel_app_environment[];
// 0 inherit, 1 the run directory, 2 the main library's (or the packed
// program's) folder, 3 the launcher's folder.
extern "C" const int qorvel_app_working_dir;
