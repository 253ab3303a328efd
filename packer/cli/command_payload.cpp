// qorvel-pack payload: the application tree as a payload file.
#include <iostream>
#include <optional>

#include "packer/cli/command_options.h"
#include "packer/cli/commands.h"
#include "packer/payload/input_files.h"
#include "packer/common/pack_error.h"
#include "packer/payload/payload_writer.h"

namespace fs = std::filesystem;

namespace {

// Packs an application tree into a payload file. The loop fills a PackRequest and the output path,
// collect_request_inputs turns the request into a list of files, and write_payload compresses that
// list into the output. The required options are tested between parsing and collecting, because
// collecting dereferences request.main. --quiet silences the warnings, the progress bar and the
// summary together.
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
  std::optional<fs::path> output;
  PackRequest request;
  while (!args.done()) {
    if (!args.at_option()) throw UsageError("unexpected argument \"" + args.take_positional() + "\"");
    const std::string option = args.take_option();
    if (option == "--help") {
      std::cout << usage << '\n' << compression_help;
      return 0;
    } else if (option == "-o" || option == "--output") {
      output = args.value();
    } else if (!parse_pack_option(option, args, request)) {
      throw UsageError("unknown option " + option + " (see qorvel-pack payload --help)");
    }
  }
  if (!request.main) throw UsageError("payload needs --main");
  if (!output) throw UsageError("payload needs -o");

  // The list is complete before write_payload is called, so an error while collecting ends the
  // command before any output is written.
  const std::vector<InputFile> inputs = collect_request_inputs(request);
  write_payload(inputs, request.compression, *output, progress_wanted(request.quiet));
  if (!request.quiet) {
    // The size is read back from the finished file, so the summary has to follow write_payload.
    std::cout << "qorvel-pack: wrote " << output->string() << " (" << inputs.size() << " files, "
              << fs::file_size(*output) << " bytes)\n";
  }
  return 0;
}
