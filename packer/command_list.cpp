// qorvel-pack list: the records of a payload file or of a built executable.
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "packer/commands.h"
#include "packer/mapped_file.h"
#include "packer/pack_error.h"
#include "packer/payload_locate.h"
#include "packer/signature_check.h"
#include "packer/utf.h"

namespace {

// Maps the named file, looks for a payload in it and prints one row per record while the payload
// is still being decoded, then a line of totals. The signature is checked before the search for
// the payload, but its verdict is printed last, whether the search ends in success, in no payload
// or in damage. The last two also throw a PackError, after any rows already printed.
const char* const usage =
    "Usage: qorvel-pack list FILE\n"
    "\n"
    "Lists the records of a payload file, or of the payload inside a built\n"
    "executable, with their sizes, then the totals and the compression ratio.\n"
    "The whole payload is decoded and checked; damage is reported with the\n"
    "record where it shows. For an executable, the last line says whether it\n"
    "is signed, by whom, and whether the signature's digest still matches it.\n";

}  // namespace

int command_list(const Args& args) {
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << usage;
    return 0;
  }
  // A file whose name begins with a dash has to be given as ./-name.
  if (args.size() != 1 || args[0].starts_with("-")) throw UsageError("list needs exactly one file");
  const std::filesystem::path file = args[0];
  const MappedFile mapped(file);
  const std::optional<SignatureCheck> signature = check_signature(mapped.data(), mapped.size());
  // Said also when the payload turns out damaged: a signature that no longer
  // matches explains how it got that way.
  auto print_signature = [&] {
    if (signature) std::printf("%s\n", describe(*signature).c_str());
    // Pushes out the buffered rows before a throw, so they come ahead of the error's report.
    std::fflush(stdout);
  };
  const std::optional<PayloadLocation> where = locate_payload(mapped.data(), mapped.size());
  if (!where) {
    print_signature();
    throw PackError("no payload found", file);
  }

  std::printf("%14s  %s\n", "size", "name");
  // Rows are printed from inside the callback, before the result is known, so a damaged payload
  // can still list the records ahead of the damage.
  const PayloadCheck check = read_payload(
      mapped.data() + where->offset, mapped.size() - where->offset, where->extent,
      [](const PayloadRecord& record) {
        std::printf("%14" PRIu64 "  %s\n", record.size, utf16_to_utf8(record.name).c_str());
      });
  if (!check.ok()) {
    print_signature();
    throw PackError("damaged payload, " + check.error, file);
  }
  // The cast keeps the fraction: 3000 stream bytes in a 1200-byte payload print as 2.50, where
  // integer division would give 2.
  const double ratio = static_cast<double>(check.stream_bytes) / check.payload_size;
  std::printf("%" PRIu64 " files, %" PRIu64 " bytes; payload of %" PRIu64
              " bytes at offset %" PRIu64 ", compression ratio %.2f\n",
              check.files, check.file_bytes, check.payload_size, where->offset, ratio);
  print_signature();
  return 0;
}
