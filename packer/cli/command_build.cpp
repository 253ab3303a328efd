// qorvel-pack build: payload, object and link in one go, giving the
// launcher executable for an application.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>

#include "packer/cli/command_options.h"
#include "packer/cli/commands.h"
#include "packer/image/image_resources.h"
#include "packer/payload/input_files.h"
#include "packer/image/link.h"
#include "packer/image/object_writer.h"
#include "packer/common/output_file.h"
#include "packer/common/pack_error.h"
#include "packer/payload/payload_writer.h"
#include "packer/image/program_image.h"
#include "packer/cli/sdk_location.h"
#include "packer/signing/content_signing.h"
#include "packer/signing/signing.h"
#include "tool_defaults.h"

namespace fs = std::filesystem;

namespace {

const char* const usage =
    "Usage: qorvel-pack build --main MAIN.dll [--root DIR] -o OUT.exe [options]\n"
    "       qorvel-pack build --exe PROGRAM.exe [--root DIR] -o OUT.exe [options]\n"
    "       qorvel-pack build --raw-payload FILE -o OUT.exe [options]\n"
    "\n"
    "Packs the application, assembles its object, makes its resources (manifest,\n"
    "version resource, icons) and links the launcher.\n"
    "\n"
    "  --main FILE     the main library (exports run_code)\n"
    "  --exe FILE      an existing x86-64 program to pack instead of a main\n"
    "                  library (inside DIR when --root is given); its subsystem,\n"
    "                  icon, version texts and execution level are the default\n"
    "                  settings\n"
    "  --root DIR      the application directory packed beside it\n"
    "  -o FILE         the executable to write\n"
    "  --raw-payload FILE\n"
    "                  embed FILE's bytes unchanged as the payload (for testing\n"
    "                  damaged payloads); --main, --exe and --root are then not used\n"
    "  --sdk DIR       directory holding libqorvel_launcher.a (and the stock\n"
    "                  main library qorvel_program_main.dll for --exe)\n"
    "                  (default: $QORVEL_SDK, else the SDK installed with the\n"
    "                  packer)\n"
    "  --cc COMPILER   MinGW g++ driver used to link\n"
    "                  (default: $QORVEL_CC, else the configured compiler)\n"
    "  --keep-temps    keep the temporary directory and print its path\n";

// Settings not given on the command line come from the program's own
// version resource where it has them.
void take_program_settings(const VersionTexts& version, const std::set<std::string>& given,
                           BuildSettings& settings) {
  // `option` must be spelled as the command line has it, because `given` holds the names just as
  // they were typed. A text the program lacks leaves the setting at its default.
  const auto take = [&](const char* option, const std::optional<std::string>& value,
                        std::string& setting) {
    if (value && !given.count(option)) setting = *value;
  };
  take("--company", version.company, settings.company);
  // A program without a product name lends its description instead; with neither, the setting
  // stays.
  take("--product", version.product ? version.product : version.description, settings.product);
  take("--version", version.file_version, settings.version);
  take("--internal-name", version.internal_name, settings.internal_name);
  take("--original-filename", version.original_filename, settings.original_filename);
}

// A variable that is set but empty counts as unset, so clearing QORVEL_CC brings the fallback
// back.
std::string from_env_or(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

// Options are parsed first, then checked against each other, then completed from the packed
// program, and only then are files made: payload, application object, resource object and the
// linked launcher, each step using what the earlier ones left in `job` or the work directory.
// Failures leave as exceptions; 0 is returned for a finished build and for --help.
int command_build(const Args& arg_list) {
  ArgList args(arg_list);
  std::optional<fs::path> output, raw_payload, sdk, program;
  std::set<std::string> given;
  std::optional<std::string> compiler;
  PackRequest request;
  BuildSettings settings;
  bool keep_temps = false;
  SigningOptions signing;
  while (!args.done()) {
    // Every input is named by an option, so a positional argument is an error, and so is anything
    // that follows "--".
    if (!args.at_option()) throw UsageError("unexpected argument \"" + args.take_positional() + "\"");
    const std::string option = args.take_option();
    if (option == "--help") {
      // Help ends the command at once, before the checks for missing options, though a bad option
      // ahead of it has already thrown.
      std::cout << usage << '\n' << compression_help << '\n' << settings_help << '\n'
                << resource_help << '\n' << image_help << '\n' << signing_help;
      return 0;
    } else if (option == "-o" || option == "--output") {
      output = args.value();
    } else if (option == "--exe") {
      program = args.value();
    } else if (option == "--raw-payload") {
      raw_payload = args.value();
    } else if (option == "--sdk") {
      sdk = args.value();
    } else if (option == "--cc") {
      compiler = args.value();
    } else if (option == "--keep-temps") {
      args.flag();
      keep_temps = true;
    } else if (parse_settings_option(option, args, settings) ||
               parse_resource_option(option, args, settings)) {
      // The parsers are tried in turn and the first to know the option takes its value. Only
      // settings and resource options are recorded here, since those are what a packed program's
      // own texts might otherwise replace.
      given.insert(option);
    } else if (!parse_pack_option(option, args, request) &&
               !parse_image_option(option, args, settings) &&
               !parse_signing_option(option, args, signing)) {
      throw UsageError("unknown option " + option + " (see qorvel-pack build --help)");
    }
  }
  if (!output) throw UsageError("build needs -o");
  // A raw payload is embedded as it is, so options that choose files to pack would have no effect
  // beside it.
  if (raw_payload && (request.main || request.root || program)) {
    throw UsageError("--raw-payload replaces --main, --exe and --root (leave those out)");
  }
  if (program && request.main) throw UsageError("--exe replaces --main (give one of them)");
  if (raw_payload && signing.contents)
    throw UsageError("--sign-contents signs the files it packs, and --raw-payload packs none");
  if (!raw_payload && !request.main && !program) {
    throw UsageError("build needs --main or --exe (or --raw-payload)");
  }
  // This first pass covers what was typed and the defaults, before the program or any other input
  // is read.
  check_settings(settings);
  check_signing(signing);

  // Everything that can be checked is checked before the first byte is written.
  LinkJob job;
  // The command line wins over the environment, and the environment over the configured compiler.
  job.compiler = compiler ? *compiler : from_env_or("QORVEL_CC", tool_defaults::compiler);
  job.sdk_dir = sdk ? *sdk : default_sdk_dir();
  job.output = *output;
  std::optional<ProgramImage> program_image;
  if (program) {
    program_image = inspect_program(*program);
    // The merge has to come before the resources and the object are made, as both are built from
    // `settings`.
    take_program_settings(program_image->version, given, settings);
    if (!settings.uac_level) settings.uac_level = program_image->uac_level;
    // Checked again because the program's version resource may have brought in texts the first
    // pass never saw.
    check_settings(settings);
  }
  // An explicit subsystem wins, then the packed program's own, then GUI: a console program packed
  // without the option gives a console launcher, a main library a GUI one.
  job.subsystem = settings.subsystem.value_or(program_image ? program_image->subsystem
                                                            : Subsystem::gui);
  require_compiler(job.compiler);
  require_sdk_file(launcher_archive(job.sdk_dir), "launcher SDK");
  // Stays empty for a raw payload, which is then neither signed nor written below.
  std::vector<InputFile> inputs;
  if (program) {
    const fs::path starter = program_starter_library(job.sdk_dir);
    require_sdk_file(starter, "stock main library");
    // The starter library is packed along with the program, which is why it must be found in the
    // SDK first.
    inputs = collect_program_inputs(*program, request.root, starter, warnings_unless(request.quiet));
  } else if (!raw_payload) {
    inputs = collect_request_inputs(request);
  }
  // The program's icon is handed over as the default; a main library or raw payload has none to
  // offer.
  const std::vector<Resource> resources =
      launcher_resources(settings, program_image ? program_image->icon : std::nullopt);

  // Must live until the link is done, since the objects, and the payload unless it is raw, lie in
  // this directory.
  TempDir work;
  if (keep_temps) {
    // Done before any file is made, so a later step that fails still leaves the directory and its
    // printed path for inspection.
    work.keep();
    std::cerr << "qorvel-pack: temporary files in " << work.path().string() << '\n';
  }
  job.work_dir = work.path();
  // A raw payload is read where it lies and never copied here; otherwise this names the file that
  // write_payload is about to create.
  fs::path payload = raw_payload ? *raw_payload : work.path() / "payload.bin";
  // Signing changes the files' bytes, so it has to come before the payload is written from them.
  // The returned list replaces the old one, which has been moved from.
  if (signing.contents) inputs = sign_contents(std::move(inputs), signing, work.path());
  if (!raw_payload) {
    write_payload(inputs, request.compression, payload, progress_wanted(request.quiet));
  }
  job.app_object = work.path() / "app.o";
  // The last argument is false for a raw payload, whose bytes may be damaged on purpose.
  write_object(payload, settings, job.app_object, work.path(), tool_defaults::assembler,
               !raw_payload);
  job.resources_object = work.path() / "resources.o";
  write_resource_object(resources, *job.resources_object);
  // The launcher's own signature is requested only when signing is wanted; an empty optional links
  // it unsigned.
  link_launcher(job, signing.wanted() ? std::optional(signing) : std::nullopt);
  if (!request.quiet) {
    // The size is read after linking, so it is that of the finished executable.
    std::cout << "qorvel-pack: wrote " << output->string() << " (" << fs::file_size(*output)
              << " bytes)\n";
  }
  return 0;
}
