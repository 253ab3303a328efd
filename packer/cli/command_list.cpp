// qorvel-pack list: the records of a payload file or of a built executable.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "packer/cli/commands.h"
#include "packer/common/mapped_file.h"
#include "packer/common/pack_error.h"
#include "packer/image/execution_level.h"
#include "packer/image/image_resources.h"
#include "packer/image/pe_image.h"
#include "packer/image/pe_resources.h"
#include "packer/payload/payload_locate.h"
#include "packer/common/le_bytes.h"
#include "packer/settings/build_settings.h"
#include "packer/settings/app_command.h"
#include "packer/settings/run_dir_template.h"
#include "packer/signing/record_signature.h"
#include "packer/signing/signature_check.h"
#include "packer/common/utf.h"
#include "formats/payload_format.h"

namespace {

const char* const usage =
    "Usage: qorvel-pack list FILE\n"
    "\n"
    "Lists the records of a payload file, or of the payload inside a built\n"
    "executable, with their sizes, then the totals and the compression ratio,\n"
    "the mode (a main library, or a packed program) and for an executable its\n"
    "subsystem (GUI or console), the template of its run directory and its\n"
    "fallbacks (--run-dir-fallback), whether it reuses that directory\n"
    "(--reuse), the arguments and variables it adds, the application's working\n"
    "directory (--arg, --env, --cwd) and the execution level its manifest asks\n"
    "for (--uac-level).\n"
    "A program or library record is marked signed (by the launcher's signer, as\n"
    "--sign-contents signs), signed (own) (by another, its maker) or unsigned.\n"
    "The whole payload is decoded and checked; damage is reported with the\n"
    "record where it shows. For an executable, the last line says whether it\n"
    "is signed, by whom, and whether the signature's digest still matches it.\n";

// A PE record's mark. One signed with the certificate that signed the
// launcher counts as signed by this build: that is what --sign-contents
// does, and a publisher rule trusts it alike whoever applied it. Judged
// from the bytes alone, so no stored flag can disagree with them; a
// launcher signed again with another certificate (sign) shows the files
// signed at build time as their maker's.
const char* signing_mark(RecordSigning signing, const std::vector<uint8_t>& signer,
                         const std::vector<uint8_t>& launcher_signer) {
  switch (signing) {
    case RecordSigning::not_an_image:
      return "";
    case RecordSigning::unsigned_image:
      return "unsigned";
    case RecordSigning::signed_image:
      break;
  }
  return !signer.empty() && signer == launcher_signer ? "signed" : "signed (own)";
}

// What the first record says the executable runs: a main library, or an
// existing program through the stock starter library named after it.
void print_mode(const std::u16string& first) {
  const std::string name = utf16_to_utf8(first);
  const std::string suffix = payload_format::program_starter_suffix;
  if (name.size() > suffix.size() && name.ends_with(suffix)) {
    std::printf("mode: program %s\n", name.substr(0, name.size() - suffix.size()).c_str());
  } else if (!name.empty()) {
    std::printf("mode: main library %s\n", name.c_str());
  }
}

// When the progress window shows, and its text. Launchers built before it
// was a setting carry no tag: they never showed one.
void print_progress_window(const MappedFile& mapped, uint64_t payload_from, uint64_t payload_to,
                           bool console) {
  const std::optional<size_t> at =
      find_tagged(mapped.data(), mapped.size(), progress_tag, payload_from, payload_to);
  const uint8_t* data = mapped.data();
  std::u16string text;
  bool terminated = false;
  for (size_t i = at ? *at + 16 : mapped.size(); i + 1 < mapped.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if ((terminated = unit == 0)) break;
    text.push_back(unit);
  }
  const uint32_t after_ms =
      terminated ? LeReader(data, mapped.size(), "progress settings").u32(*at) : progress_never;
  if (console || after_ms == progress_never) {
    std::printf("progress window: never%s\n", console ? " (console program)" : "");
  } else {
    std::printf("progress window: after %u ms, \"%s\"\n", after_ms, utf16_to_utf8(text).c_str());
  }
}

// The stored arguments and variables, one a line, and the working
// directory. Launchers built before these were settings carry none: they
// added nothing and inherited the directory.
void print_app_command(const MappedFile& mapped, uint64_t payload_from, uint64_t payload_to) {
  const std::optional<size_t> at =
      find_tagged(mapped.data(), mapped.size(), app_command_tag, payload_from, payload_to);
  std::optional<AppCommand> command;
  if (at) command = read_app_command(mapped.data(), mapped.size(), *at);
  if (!command) command = AppCommand{};
  for (const std::string& argument : command->arguments)
    std::printf("argument: %s\n", argument.c_str());
  for (const std::string& entry : command->environment)
    std::printf("environment: %s\n", entry.c_str());
  std::printf("working directory: %s\n",
              std::string(working_dir_name(command->working_dir)).c_str());
}

// The level the launcher's own manifest asks for, read from the manifest
// itself: launchers built before it was a setting carry asInvoker there.
void print_uac_level(const MappedFile& mapped, const PeFacts& facts) {
  std::optional<UacLevel> level;
  try {
    const std::vector<PeResource> manifests =
        read_pe_resources(mapped.data(), mapped.size(), facts, rt_manifest);
    if (!manifests.empty())
      level = requested_level(std::string_view(
          reinterpret_cast<const char*>(manifests[0].data.data()), manifests[0].data.size()));
  } catch (const std::runtime_error&) {
  }
  std::printf("uac level: %s\n", std::string(uac_level_name(level.value_or(UacLevel::as_invoker))).c_str());
}

// The launcher's subsystem and run directory template, for an executable;
// nothing for a payload file. The payload's bytes are not searched for the
// template: an application may carry anything.
void print_image_facts(const MappedFile& mapped, uint64_t payload_from, uint64_t payload_to) {
  PeFacts facts;
  try {
    facts = read_pe_facts(mapped.data(), mapped.size());
  } catch (const std::runtime_error&) {
    return;
  }
  print_uac_level(mapped, facts);
  if (facts.subsystem == 2) {
    std::printf("subsystem: GUI\n");
  } else if (facts.subsystem == 3) {
    std::printf("subsystem: console\n");
  } else {
    std::printf("subsystem: %u\n", facts.subsystem);
  }
  // Launchers built before the template was a setting carry none: they all
  // used today's default.
  const std::optional<std::string> spec =
      find_run_dir_template(mapped.data(), mapped.size(), payload_from, payload_to);
  std::printf("run directory: %s\n", spec.value_or(default_run_dir_template).c_str());
  for (const std::string& fallback :
       find_run_dir_fallbacks(mapped.data(), mapped.size(), payload_from, payload_to))
    std::printf("run directory fallback: %s\n", fallback.c_str());
  // Launchers built before reuse was a setting carry no flags: they never
  // reused their directory.
  const std::optional<size_t> flags =
      find_tagged(mapped.data(), mapped.size(), reuse_tag, payload_from, payload_to);
  const bool reuse = flags && *flags + 8 <= mapped.size() && mapped.data()[*flags] != 0;
  const bool keep = reuse && mapped.data()[*flags + 4] != 0;
  // The contents flag follows; launchers built before it carry none.
  const bool contents = reuse && *flags + 12 <= mapped.size() && mapped.data()[*flags + 8] == 1;
  std::printf("reuse: %s%s\n", reuse ? (keep ? "yes, other versions kept" : "yes") : "no",
              contents ? ", contents checked" : "");
  print_progress_window(mapped, payload_from, payload_to, facts.subsystem == 3);
  print_app_command(mapped, payload_from, payload_to);
}


}  // namespace

int command_list(const Args& args) {
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << usage;
    return 0;
  }
  if (args.size() != 1 || args[0].starts_with("-")) throw UsageError("list needs exactly one file");
  const std::filesystem::path file = args[0];
  const MappedFile mapped(file);
  const std::optional<SignatureCheck> signature = check_signature(mapped.data(), mapped.size());
  // Said also when the payload turns out damaged: a signature that no longer
  // matches explains how it got that way.
  auto print_signature = [&] {
    if (signature) std::printf("%s\n", describe(*signature).c_str());
    std::fflush(stdout);
  };
  const std::optional<PayloadLocation> where = locate_payload(mapped.data(), mapped.size());
  if (!where) {
    print_signature();
    throw PackError("no payload found", file);
  }

  std::printf("%14s  %s\n", "size", "name");
  std::u16string first;
  RecordSignatureProbe probe;
  std::vector<uint8_t> signer;
  const std::vector<uint8_t> no_signer;
  const std::vector<uint8_t>& launcher_signer = signature ? signature->signer_certificate : no_signer;
  const PayloadCheck check = read_payload(
      mapped.data() + where->offset, mapped.size() - where->offset, where->extent,
      [&](const PayloadRecord& record) {
        if (first.empty()) first = record.name;
        const char* mark = signing_mark(probe.finish(signer), signer, launcher_signer);
        std::printf("%14" PRIu64 "  %s%s%s\n", record.size, utf16_to_utf8(record.name).c_str(),
                    *mark ? "  " : "", mark);
      },
      [&probe](const PayloadRecord&, uint64_t offset, const uint8_t* bytes, size_t count) {
        probe.feed(offset, bytes, count);
      });
  if (!check.ok()) {
    print_signature();
    throw PackError("damaged payload, " + check.error, file);
  }
  const double ratio = static_cast<double>(check.stream_bytes) / check.payload_size;
  std::printf("%" PRIu64 " files, %" PRIu64 " bytes; payload of %" PRIu64
              " bytes at offset %" PRIu64 ", compression ratio %.2f\n",
              check.files, check.file_bytes, check.payload_size, where->offset, ratio);
  print_mode(first);
  print_image_facts(mapped, where->offset, where->offset + check.payload_size);
  print_signature();
  return 0;
}
