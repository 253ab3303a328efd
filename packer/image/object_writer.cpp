// Generates and assembles the payload object. The payload is pulled in with
// .incbin, so even very large payloads assemble quickly.
#include "packer/image/object_writer.h"

#include <fstream>
#include <sstream>

#include "packer/common/mapped_file.h"
#include "packer/common/output_file.h"
#include "packer/common/pack_error.h"
#include "packer/common/process.h"
#include "packer/payload/payload_reader.h"
#include "packer/payload/reuse_manifest.h"
#include "packer/common/utf.h"

namespace fs = std::filesystem;

namespace {

// A gas string literal: backslash and double quote are escaped; control
// characters are refused rather than trusted to an escape.
std::string assembler_string(const fs::path& path) {
  std::string quoted = "\"";
  for (const char c : path.string()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw PackError("control character in the payload path", path);
    }
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

void global_label(std::ostream& out, const char* name, int align_log2) {
  out << "    .globl " << name << "\n    .p2align " << align_log2 << "\n" << name << ":\n";
}

// Several NUL-terminated UTF-16 texts one after the other under one symbol.
void wide_strings(std::ostream& out, const char* name, const std::vector<std::string>& texts) {
  global_label(out, name, 1);
  for (const std::string& text : texts) {
    const std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units) throw UsageError(std::string(name) + " text is not valid UTF-8");
    out << "    .short";
    for (const char16_t unit : *units) out << ' ' << unsigned(unit) << ',';
    out << " 0\n";
  }
}

void wide_string(std::ostream& out, const char* name, const std::string& text) {
  wide_strings(out, name, {text});
}

void tag_bytes(std::ostream& out, std::string_view tag) {
  out << "    .p2align 3\n    .byte ";
  const char* separator = "";
  for (const char c : tag) {
    out << separator << unsigned(static_cast<unsigned char>(c));
    separator = ", ";
  }
  out << "\n";
}

// The template and the reuse flags behind their tags, which `list` finds
// them by once the link has stripped the symbols.
void run_dir_string(std::ostream& out, const std::string& spec) {
  tag_bytes(out, run_dir_tag);
  wide_string(out, "qorvel_app_run_dir", spec);
}

// The fallback templates behind their tag, for `list`: the count, then the
// texts with no gap. With reuse each gets the digest, as the run directory's.
void run_dir_fallbacks(std::ostream& out, const BuildSettings& settings, const std::string& digest) {
  std::vector<std::string> specs;
  for (const std::string& spec : settings.run_dir_fallbacks)
    specs.push_back(settings.reuse ? spec + "-" + digest : spec);
  tag_bytes(out, run_dir_fallbacks_tag);
  global_label(out, "qorvel_app_run_dir_fallback_count", 2);
  out << "    .long " << specs.size() << "\n";
  if (specs.empty()) specs.push_back("");
  wide_strings(out, "qorvel_app_run_dir_fallbacks", specs);
}

// Behind their tag, which `list` finds them by: the working directory, the
// two counts, then the arguments' and the variables' texts, with no gap.
void app_command(std::ostream& out, const AppCommand& command) {
  tag_bytes(out, app_command_tag);
  global_label(out, "qorvel_app_working_dir", 2);
  out << "    .long " << static_cast<uint32_t>(command.working_dir) << "\n";
  global_label(out, "qorvel_app_argument_count", 2);
  out << "    .long " << command.arguments.size() << "\n";
  global_label(out, "qorvel_app_environment_count", 2);
  out << "    .long " << command.environment.size() << "\n";
  wide_strings(out, "qorvel_app_arguments", command.arguments);
  wide_strings(out, "qorvel_app_environment", command.environment);
}

void manifest_bytes(std::ostream& out, const std::vector<uint8_t>& manifest) {
  global_label(out, "qorvel_app_manifest", 1);
  // Without reuse: no main library name and the end at once.
  if (manifest.empty()) {
    out << "    .short 0, 0xFFFF\n";
    return;
  }
  for (size_t i = 0; i < manifest.size(); ++i)
    out << (i % 32 ? ", " : (i ? "\n    .byte " : "    .byte ")) << unsigned(manifest[i]);
  out << "\n";
}

// The progress window's settings behind their tag, for `list`: the delay,
// the unpacked size 8 bytes after the tag's end, the text 16 bytes after.
void progress_settings(std::ostream& out, const BuildSettings& settings,
                       uint64_t unpacked_size) {
  tag_bytes(out, progress_tag);
  global_label(out, "qorvel_app_progress_after_ms", 2);
  out << "    .long " << settings.progress_after_ms.value_or(progress_never) << "\n";
  global_label(out, "qorvel_app_unpacked_size", 3);
  out << "    .quad " << unpacked_size << "\n";
  wide_string(out, "qorvel_app_progress_text", progress_text(settings));
}

}  // namespace

std::string object_assembly(const fs::path& payload, uint64_t payload_size, uint64_t unpacked_size,
                            const BuildSettings& settings, const ReuseFacts& reuse) {
  std::ostringstream out;
  out << "# Generated by qorvel-pack.\n    .section .rdata,\"dr\"\n";
  global_label(out, "payload_data", 4);
  out << "    .incbin " << assembler_string(payload) << "\n";
  global_label(out, "payload_size", 3);
  out << "    .quad " << payload_size << "\n";
  wide_string(out, "qorvel_app_company", settings.company);
  wide_string(out, "qorvel_app_product", settings.product);
  wide_string(out, "qorvel_app_version", settings.version);
  global_label(out, "qorvel_app_end_with_launcher", 2);
  out << "    .long " << (settings.end_with_launcher ? 1 : 0) << "\n";
  const std::string spec = run_dir_template(settings);
  run_dir_string(out, settings.reuse ? spec + "-" + reuse.digest : spec);
  run_dir_fallbacks(out, settings, reuse.digest);
  global_label(out, "qorvel_app_system_dll_search", 2);
  out << "    .long " << (settings.system_dll_search ? 1 : 0) << "\n";
  tag_bytes(out, reuse_tag);
  global_label(out, "qorvel_app_reuse", 2);
  out << "    .long " << (settings.reuse ? 1 : 0) << "\n";
  global_label(out, "qorvel_app_keep_other_versions", 2);
  out << "    .long " << (settings.keep_other_versions ? 1 : 0) << "\n";
  global_label(out, "qorvel_app_reuse_check_contents", 2);
  out << "    .long " << (settings.reuse_check_contents ? 1 : 0) << "\n";
  wide_string(out, "qorvel_app_payload_digest", reuse.digest);
  manifest_bytes(out, reuse.manifest);
  progress_settings(out, settings, unpacked_size);
  app_command(out, settings.command);
  return out.str();
}

void write_object(const fs::path& payload, const BuildSettings& settings, const fs::path& output,
                  const fs::path& work_dir, const std::string& assembler, bool named) {
  check_settings(settings);
  std::error_code error;
  const fs::path absolute = fs::absolute(payload);
  const uint64_t size = fs::file_size(absolute, error);
  if (error || !fs::is_regular_file(absolute)) throw PackError("payload not found", payload);
  const MappedFile mapped(absolute);
  // What the progress bar counts to. Bytes that are no sound payload (a raw
  // payload for a test) count as far as they can be read.
  const uint64_t unpacked_size =
      read_payload(mapped.data(), mapped.size(), PayloadExtent::whole_input,
                   [](const PayloadRecord&) {}).file_bytes;
  // Every launcher names its payload: a child takes a run directory only
  // when it was unpacked from the same one.
  ReuseFacts reuse;
  if (named || settings.reuse) reuse.digest = payload_digest(mapped.data(), mapped.size());
  if (settings.reuse) {
    reuse.manifest = reuse_manifest(mapped.data(), mapped.size(), payload.string());
  }

  const fs::path source = work_dir / "app.s";
  std::ofstream(source, std::ios::binary)
      << object_assembly(absolute, size, unpacked_size, settings, reuse);
  if (fs::file_size(source, error) == 0 || error) throw PackError("cannot write", source);

  OutputFile out(output);
  out.close();
  run_tool_checked({assembler, "-o", out.temp_path().string(), source.string()},
                   work_dir / "as.log", "assembling the payload object");
  // The assembler reads the payload while we wait; a payload that changed
  // meanwhile would no longer match payload_size.
  if (fs::file_size(absolute, error) != size || error) {
    throw PackError("payload changed while assembling", payload);
  }
  out.commit();
}
