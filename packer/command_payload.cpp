// qorvel-pack payload: the application tree as a payload file.
#include <iostream>
#include <optional>

#include "packer/command_options.h"
#include "packer/commands.h"
#include "packer/input_files.h"
#include "packer/pack_error.h"
#include "packer/payload_writer.h"

namespace fs = std::filesystem;

namespace {

// Reads the command line into local variables, then collects the input files and hands them to the
// payload writer, and ends with a one-line summary. Options may come in any order, and a repeated
// --main, --root or -o replaces the earlier value. The required options are checked after the
// loop, so no input is collected and no output written until the whole line has been accepted.
const char* const usage =
    "Usage: qorvel-pack payload --main MAIN.dll [--root DIR] -o OUT.bin [options]\n"
    "\n"
    "Writes the payload: the main library as the first record, then every\n"
    "file under DIR sorted by name, compressed into one zstd frame.\n"
    "\n"
    "  --main FILE     the main library (exports run_code)\n"
    "  --root DIR      the application directory packed beside it\n"
    "  -o FILE         the payload file to write\n";

}  // namespace

int command_payload(const Args& arg_list) {
  ArgList args(arg_list);
  std::optional<fs::path> main, root, output;
  CompressionOptions compression;
  bool quiet = false;
  while (!args.done()) {
    if (!args.at_option()) throw UsageError("unexpected argument \"" + args.take_positional() + "\"");
    const std::string option = args.take_option();
    // Returns at once, so help needs neither --main nor -o; a mistake earlier on the line is still
    // thrown first.
    if (option == "--help") {
      std::cout << usage << '\n' << compression_help;
      return 0;
    } else if (option == "--main") {
      main = args.value();
    } else if (option == "--root") {
      root = args.value();
    } else if (option == "-o" || option == "--output") {
      output = args.value();
    } else if (option == "--quiet") {
      args.flag();
      // Silences the warnings and the summary below, and is passed on to progress_wanted for the
      // bar.
      quiet = true;
    } else if (!parse_compression_option(option, args, compression)) {
      // Reached when neither the options above nor the shared compression group recognised the
      // name.
      throw UsageError("unknown option " + option + " (see qorvel-pack payload --help)");
    }
  }
  if (!main) throw UsageError("payload needs --main");
  if (!output) throw UsageError("payload needs -o");

  const auto warn = [&](const std::string& text) {
    if (!quiet) std::cerr << "qorvel-pack: warning: " << text << '\n';
  };
  const std::vector<InputFile> inputs = collect_inputs(*main, root, warn);
  write_payload(inputs, compression, *output, progress_wanted(quiet));
  if (!quiet) {
    // The size is read back from the output path, so this has to follow write_payload.
    std::cout << "qorvel-pack: wrote " << output->string() << " (" << inputs.size() << " files, "
              << fs::file_size(*output) << " bytes)\n";
  }
  return 0;
}
