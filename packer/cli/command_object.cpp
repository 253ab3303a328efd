// qorvel-pack object: a payload file as a COFF object for the launcher.
#include <iostream>
#include <optional>

#include "packer/cli/command_options.h"
#include "packer/cli/commands.h"
#include "packer/image/object_writer.h"
#include "packer/common/output_file.h"
#include "packer/common/pack_error.h"
#include "tool_defaults.h"

namespace fs = std::filesystem;

namespace {

// Turns the object command's arguments into a single write_object call. The loop fills the payload
// path, the output path and a BuildSettings in whatever order they are given, so the tests for
// missing parts and check_settings have to wait until it ends. Mistakes in usage leave as
// UsageError, which main turns into exit status 2.
const char* const usage =
    "Usage: qorvel-pack object PAYLOAD.bin -o OUT.o [options]\n"
    "\n"
    "Assembles a COFF object defining payload_data (the file's bytes, unchanged),\n"
    "payload_size, the settings texts qorvel_app_company, qorvel_app_product,\n"
    "qorvel_app_version and qorvel_app_run_dir (the run directory template), the\n"
    "flags qorvel_app_end_with_launcher, qorvel_app_system_dll_search,\n"
    "qorvel_app_reuse, qorvel_app_keep_other_versions and\n"
    "qorvel_app_reuse_check_contents, and for --reuse the\n"
    "payload's digest qorvel_app_payload_digest and its file list\n"
    "qorvel_app_manifest, all in read-only data.\n"
    "\n"
    "  -o FILE         the object file to write\n";

}  // namespace

int command_object(const Args& arg_list) {
  ArgList args(arg_list);
  std::optional<fs::path> payload, output;
  BuildSettings settings;
  while (!args.done()) {
    if (!args.at_option()) {
      if (payload) throw UsageError("unexpected argument \"" + args.take_positional() + "\"");
      payload = args.take_positional();
      continue;
    }
    const std::string option = args.take_option();
    if (option == "--help") {
      // Arguments are handled from left to right: help works without a payload or -o, but a bad
      // argument before it is reported instead.
      std::cout << usage << '\n' << settings_help;
      return 0;
    } else if (option == "--") {
      continue;
    } else if (option == "-o" || option == "--output") {
      // A repeated -o replaces the earlier path, whereas a second payload is an error.
      output = args.value();
    } else if (!parse_settings_option(option, args, settings)) {
      throw UsageError("unknown option " + option + " (see qorvel-pack object --help)");
    }
  }
  if (!payload) throw UsageError("object needs a payload file");
  if (!output) throw UsageError("object needs -o");
  check_settings(settings);
  // Created after the checks, so a refused command line makes no scratch directory. It must
  // outlive write_object, which is given its path.
  TempDir work;
  write_object(*payload, settings, *output, work.path(), tool_defaults::assembler);
  return 0;
}
