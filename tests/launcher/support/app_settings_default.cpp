// The per-application settings that the packer normally generates, with the
// default values, for test programs that link the launcher library directly.
#include "formats/app_settings.h"

// Supplies fixed values for the qorvel_app symbols, so that a program linking the launcher library
// resolves them without generated settings. There is no logic here, only constants. The extern "C"
// matters on each line: a const at namespace scope would otherwise be private to its file and the
// linker would not find it.
extern "C" const wchar_t qorvel_app_company[] = L"Marrowfield";
extern "C" const wchar_t qorvel_app_product[] = L"Marrowfield Lanternkeep";
extern "C" const wchar_t qorvel_app_version[] = L"27.2.0.0";
extern "C" const int qorvel_app_end_with_launcher = 1;
extern "C" const wchar_t qorvel_app_run_dir[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// A count and the text after it belong together: zero entries go with an empty text, here and for
// the arguments and environment below.
extern "C" const int qorvel_app_run_dir_fallback_count = 0;
extern "C" const wchar_t qorvel_app_run_dir_fallbacks[] = L"";
extern "C" const int qorvel_app_system_dll_search = 0;
extern "C" const int qorvel_app_reuse = 0;
extern "C" const int qorvel_app_keep_other_versions = 0;
extern "C" const int qorvel_app_reuse_check_contents = 0;
extern "C" const wchar_t qorvel_app_payload_digest[] = L"";
extern "C" const unsigned char qorvel_app_manifest[] = {0, 0, 0xFF, 0xFF, 1, 0};
extern "C" const unsigned qorvel_app_progress_after_ms = 700;
extern "C" const wchar_t qorvel_app_progress_text[] = L"Preparing Marrowfield Lanternkeep\u2026";
extern "C" const unsigned long long qorvel_app_unpacked_size = 0;
extern "C" const int qorvel_app_argument_count = 0;
extern "C" const wchar_t qorvel_app_arguments[] = L"";
extern "C" const int qorvel_app_environment_count = 0;
extern "C" const wchar_t qorvel_app_environment[] = L"";
extern "C" const int qorvel_app_working_dir = 0;
