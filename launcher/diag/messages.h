// The launcher's fixed message texts. Callers print them exactly as they are.
#pragma once

namespace messages {
constexpr char expand_spec[] = "Error, couldn't runtime expand spec '%ls'.\n";
constexpr char register_handler[] = "Error, failed to register signal handler.";
constexpr char data_header[] = "Error, couldn't find attached data header.";
constexpr char allocate_memory[] = "Error, couldn't allocate memory.";
constexpr char decode_data[] = "Error, couldn't decode attached data.";
constexpr char open_for_writing[] = "Error, failed to open '%ls' for writing.\n";
constexpr char unpack_file[] = "Error, couldn't unpack file to target path.";
constexpr char load_dll[] = "Error, load DLL.";
constexpr char entry_point[] = "Error, DLL entry point not found.";
constexpr char launch_child[] = "Error, couldn't launch child";
constexpr char start_program[] = "Error, couldn't start program";
constexpr char needs_elevation[] =
    "Error, '%ls' needs administrator rights and this launcher runs without them: build it "
    "with --uac-level requireAdministrator (or highestAvailable).\n";
constexpr char working_dir[] = "Error, couldn't change to the working directory";
constexpr char run_base_refused[] =
    "Warning, QORVEL_RUN_BASE '%ls' is not used (%s): the run directory goes to its built-in "
    "place.\n";
// The system's policy refused the application in every place the build
// names: the places tried, one after the other, between these two.
constexpr char refused_by_policy[] =
    "Error, the system's policy refused to run the application from ";
constexpr char refused_by_policy_fixes[] =
    " (error %lu). Build it with --sign-contents, or unpack it to a folder the policy allows "
    "(--run-dir-fallback).\n";
}  // namespace messages
