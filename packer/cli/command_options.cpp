// Parsing and help for the shared option groups.
#include "packer/cli/command_options.h"

#include <iostream>
#include <unistd.h>
#include <zstd.h>

#include "packer/common/pack_error.h"

// Recognises the options that several commands share, stores their values and holds the matching
// help texts. A parser that returns false has consumed nothing from args, so the caller can offer
// the same option to another parser or report it as unknown. A known option takes its text through
// args.value(), or calls args.flag() when it is a plain switch, and the values checked here are
// refused with UsageError. The functions at the end turn a filled PackRequest into the list of
// input files and decide what reaches standard error under --quiet.
bool parse_pack_option(const std::string& option, ArgList& args, PackRequest& request) {
  CompressionOptions& compression = request.compression;
  if (option == "--main") {
    request.main = args.value();
  } else if (option == "--root") {
    request.root = args.value();
  } else if (option == "--quiet") {
    args.flag();
    request.quiet = true;
  } else if (option == "--level") {
    // The highest level is asked of the zstd library in use. The lowest is fixed at 1, because the
    // library's own lower bound is negative and those fast levels are not offered.
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_compressionLevel);
    compression.level = parse_number(args.value(), option, 1, bounds.upperBound);
  } else if (option == "--long") {
    args.flag();
    compression.long_distance = true;
  } else if (option == "--no-checksum") {
    args.flag();
    compression.checksum = false;
  } else if (option == "--threads") {
    // A zstd library built without multithreading reports 0 as its upper bound for workers.
    // std::max then makes the range 1 to 1 instead of the empty 1 to 0, so --threads 1 is still
    // accepted.
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    compression.threads =
        static_cast<unsigned>(parse_number(args.value(), option, 1, std::max(1, bounds.upperBound)));
  } else {
    return false;
  }
  return true;
}

namespace {

// Ten minutes. The parser below admits at most six characters, the length of this number, so a
// limit of seven digits would need that test changed as well.
constexpr int longest_progress_delay_ms = 600000;

// An empty result means that the window is turned off, which differs from 0, a delay of no time at
// all. For example "700" gives 700 and "600000" is the largest value taken; "600001" passes the
// digit test but fails the range, and "1000000" already fails on its length.
std::optional<uint32_t> parse_progress_after(const std::string& text) {
  if (text == "never") return std::nullopt;
  // These tests come before std::stoi, which throws on text without a number and on overflow. Six
  // digits reach 999999 at most, which fits an int. They also refuse what std::stoi would let
  // through, such as "-5", " 5" or "12ms".
  const bool number = !text.empty() && text.size() <= 6 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!number || std::stoi(text) > longest_progress_delay_ms) {
    throw UsageError("--progress-after needs a whole number from 0 to " +
                     std::to_string(longest_progress_delay_ms) + " or \"never\", got \"" + text +
                     "\"");
  }
  return static_cast<uint32_t>(std::stoi(text));
}

}  // namespace

// Texts and templates are stored as given, without a look at their content; command_object calls
// check_settings once all options are in. --run-dir-fallback, --arg and --env append, so their
// order on the command line is kept, while for the other options with a value the last one given
// wins.
bool parse_settings_option(const std::string& option, ArgList& args, BuildSettings& settings) {
  if (option == "--company") {
    settings.company = args.value();
  } else if (option == "--product") {
    settings.product = args.value();
  } else if (option == "--version") {
    settings.version = args.value();
  } else if (option == "--no-end-with-launcher") {
    args.flag();
    settings.end_with_launcher = false;
  } else if (option == "--system-dll-search") {
    args.flag();
    settings.system_dll_search = true;
  } else if (option == "--run-dir") {
    settings.run_dir = args.value();
  } else if (option == "--run-dir-fallback") {
    settings.run_dir_fallbacks.push_back(args.value());
  } else if (option == "--reuse") {
    args.flag();
    settings.reuse = true;
  } else if (option == "--keep-other-versions") {
    args.flag();
    settings.keep_other_versions = true;
  } else if (option == "--progress-after") {
    settings.progress_after_ms = parse_progress_after(args.value());
  } else if (option == "--progress-text") {
    settings.progress_text = args.value();
  } else if (option == "--reuse-check") {
    const std::string check = args.value();
    // Both spellings are tested before the assignment below, which by itself would turn any other
    // text, say "content", into the names-and-sizes check without a word.
    if (check != "contents" && check != "names-and-sizes")
      throw UsageError("--reuse-check needs \"names-and-sizes\" or \"contents\", got \"" +
                       check + "\"");
    settings.reuse_check_contents = check == "contents";
  } else if (option == "--arg") {
    settings.command.arguments.push_back(args.value());
  } else if (option == "--env") {
    settings.command.environment.push_back(args.value());
  } else if (option == "--cwd") {
    const std::string name = args.value();
    // The text stays in name because the error message quotes it after parsing has failed.
    const std::optional<WorkingDir> dir = parse_working_dir(name);
    if (!dir)
      throw UsageError("--cwd needs inherit, run-dir, program-dir or launcher-dir, got \"" + name +
                       "\"");
    settings.command.working_dir = *dir;
  } else {
    return false;
  }
  return true;
}

// The icon is only noted as a path here. It is not opened, so a missing or unsuitable image does
// not show at this point.
bool parse_resource_option(const std::string& option, ArgList& args, BuildSettings& settings) {
  if (option == "--internal-name") {
    settings.internal_name = args.value();
  } else if (option == "--original-filename") {
    settings.original_filename = args.value();
  } else if (option == "--icon") {
    settings.icon = args.value();
  } else {
    return false;
  }
  return true;
}

// --uac-level is finished first and returns, which leaves the rest of the function to the two
// subsystem switches. When neither switch is given, settings.subsystem is left as it was, so an
// explicit --gui can be told from the default.
bool parse_image_option(const std::string& option, ArgList& args, BuildSettings& settings) {
  if (option == "--uac-level") {
    const std::string name = args.value();
    settings.uac_level = parse_uac_level(name);
    // parse_uac_level reports an unknown name by an empty result. It has already been stored by
    // then, so an earlier valid level is lost when this throws.
    if (!settings.uac_level)
      throw UsageError("--uac-level needs asInvoker, highestAvailable or requireAdministrator, got \"" +
                       name + "\"");
    return true;
  }
  // Has no value until one of the two switches sets it. The remaining branch returns false before
  // it is read and before args.flag() is called, so an option that is not known here stays
  // available to the caller.
  Subsystem subsystem;
  if (option == "--console") {
    subsystem = Subsystem::console;
  } else if (option == "--gui") {
    subsystem = Subsystem::gui;
  } else {
    return false;
  }
  args.flag();
  // Giving the same switch twice is accepted. With --console --gui, or the other way round, the
  // second one throws, because the first is already stored.
  if (settings.subsystem && *settings.subsystem != subsystem) {
    throw UsageError("--console and --gui exclude each other");
  }
  settings.subsystem = subsystem;
  return true;
}

// The level range is fixed text, while parse_pack_option takes its upper limit from the zstd
// library; a change to either needs a look at the other.
const char* const compression_help =
    "Compression:\n"
    "  --level N       zstd level, 1 to 22 (default 19)\n"
    "  --long          128 MiB window with long-distance matching\n"
    "  --no-checksum   leave the frame's content checksum out\n"
    "  --threads N     compression threads (default: one per core); the\n"
    "                  payload is the same whatever the number\n"
    "  --quiet         no progress bar and no summary\n";

// The defaults quoted here are plain text and are not read from BuildSettings, so changing a
// default there means changing it here too. The same goes for the option names, which
// parse_settings_option compares one by one.
const char* const settings_help =
    "Build settings:\n"
    "  --company TEXT  company name (default \"Marrowfield\")\n"
    "  --product TEXT  product name (default \"Marrowfield Lanternkeep\")\n"
    "  --version V     version, four numbers 0..65535 (default \"27.2.0.0\")\n"
    "  --no-end-with-launcher\n"
    "                  let the application run on when its launcher is ended\n"
    "                  from outside (by default it ends with the launcher)\n"
    "  --system-dll-search\n"
    "                  libraries the application loads by bare name are searched\n"
    "                  in the system's standard order, PATH included (default:\n"
    "                  the run directory and System32 only)\n"
    "  --run-dir TEMPLATE\n"
    "                  the directory each run unpacks to, a path template of\n"
    "                  {TEMP} {HOME} {CACHE_DIR} {COMPANY} {PRODUCT} {VERSION}\n"
    "                  {FILE_VERSION} {PRODUCT_VERSION} {PID} {RANDOM} {TIME}\n"
    "                  {TIME_US} and text; it needs {PID}, {RANDOM} or {TIME}\n"
    "                  (default \"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\")\n"
    "  --run-dir-fallback TEMPLATE\n"
    "                  where to unpack instead when the system's policy (application\n"
    "                  control) refuses to run the application from the run\n"
    "                  directory; repeatable (at most 8), tried in order, same\n"
    "                  rules as --run-dir\n"
    "  --reuse         unpack once and reuse the directory on later starts, which\n"
    "                  check it and skip unpacking; the template must then have\n"
    "                  none of {PID} {RANDOM} {TIME} {TIME_US}, and \"-\" and a\n"
    "                  digest of the payload are added to its last component\n"
    "                  (default \"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}\")\n"
    "  --keep-other-versions\n"
    "                  with --reuse: keep the directories of other payloads of\n"
    "                  the same name (by default removed once unused)\n"
    "  --progress-after MS\n"
    "                  a GUI launcher whose unpacking takes longer than MS\n"
    "                  milliseconds shows a progress window until it is done;\n"
    "                  closing it cancels the start (default 700; \"never\"\n"
    "                  turns the window off)\n"
    "  --progress-text TEXT\n"
    "                  the window's line of text (default: \"Preparing \", the\n"
    "                  product name and an ellipsis)\n"
    "  --reuse-check names-and-sizes|contents\n"
    "                  with --reuse: what every start checks of each file, its\n"
    "                  name and size (default) or also its contents against a\n"
    "                  digest the packer stores (reads every file on each start)\n"
    "  --arg TEXT      an argument placed before the user's own (repeatable, in\n"
    "                  order); a template of {RUN_DIR} {LAUNCHER} {LAUNCHER_DIR}\n"
    "                  and the run directory's names, expanded at each start\n"
    "                  before any --env is set; at most 32767 UTF-16 units\n"
    "                  expanded, counting {RUN_DIR} and {TEMP} as 4095,\n"
    "                  {LAUNCHER} and {LAUNCHER_DIR} as 4096, {HOME} and\n"
    "                  {CACHE_DIR} as 260\n"
    "  --env NAME=VALUE\n"
    "                  a variable set for the application (repeatable; the value\n"
    "                  a template as for --arg, NAME=VALUE within the same\n"
    "                  limit); NAME= removes it\n"
    "  --cwd DIR       the application's current directory: inherit (default),\n"
    "                  run-dir, program-dir (the main library's or program's\n"
    "                  folder) or launcher-dir\n";

const char* const resource_help =
    "Resources (besides the texts above, which the version resource repeats):\n"
    "  --internal-name TEXT      (default \"Marrowfield_Lanternkeep\")\n"
    "  --original-filename TEXT  (default \"Marrowfield_Lanternkeep.exe\")\n"
    "  --icon FILE     a square PNG of at least 256x256 pixels, scaled down to\n"
    "                  16, 24, 32, 48, 64, 128 and 256, or an .ico holding those\n"
    "                  seven sizes (default: the built-in lantern icon)\n";

const char* const image_help =
    "Image:\n"
    "  --console       a console program: it shares the console it is started\n"
    "                  from, and the shell waits for it\n"
    "  --gui           a GUI program, without a console of its own (the default)\n"
    "  --uac-level asInvoker|highestAvailable|requireAdministrator\n"
    "                  the rights Windows gives the launcher, and so the\n"
    "                  application: the user's own (default; with --exe, what\n"
    "                  the program's manifest asks for), an administrator's\n"
    "                  where the user is one, or an administrator's always\n"
    "                  (Windows asks for consent or credentials at each start)\n";

// quiet is captured by value, so the returned sink stays usable after this call has ended. A quiet
// sink can still be called and drops the text, which spares callers a test of their own.
WarningSink warnings_unless(bool quiet) {
  return [quiet](const std::string& text) {
    if (!quiet) std::cerr << "qorvel-pack: warning: " << text << '\n';
  };
}

// request.main is dereferenced without a test, so the caller must have made sure that --main was
// given. request.root is handed on as an optional and may be empty.
std::vector<InputFile> collect_request_inputs(const PackRequest& request) {
  return collect_inputs(*request.main, request.root, warnings_unless(request.quiet));
}

// isatty gives 1 for a terminal and 0 otherwise, errors included. Redirecting standard output
// alone keeps the bar, while sending standard error to a log file turns it off.
bool progress_wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }
