// VS_VERSIONINFO layout: every block is a length, a value length, a type
// (0 binary, 1 text), a UTF-16 key, padding to 4 bytes, the value, and its
// children, each starting on a 4-byte boundary.
#include "packer/image/version_resource.h"

#include <string>

#include "packer/common/le_bytes.h"
#include "packer/common/pack_error.h"
#include "packer/common/utf.h"

namespace {

// Builds the bytes of a version resource from the build settings. version_resource writes nested
// blocks into one LeWriter: open_block reserves a length field and returns its position, the value
// and children follow, and close_block patches in the distance covered. Blocks must be closed
// innermost first, since a parent's length includes its children. A text that makes a length
// exceed 16 bits ends in a UsageError.
constexpr uint32_t fixed_signature = 0xFEEF04BD;
constexpr uint32_t fixed_struct_version = 0;
constexpr uint32_t file_flags_mask = 0x3F;
constexpr uint32_t file_os_windows32 = 4;  // VOS__WINDOWS32
constexpr uint32_t file_type_app = 1;      // VFT_APP
constexpr uint16_t neutral_language = 0x0000;
constexpr uint16_t code_page_utf16 = 0x04B0;

// The type also sets the unit of the value length: bytes for binary, UTF-16 units for text.
enum class ValueType : uint16_t { binary = 0, text = 1 };

void wide(LeWriter& out, const std::u16string& text) {
  for (const char16_t unit : text) out.u16(unit);
  out.u16(0);
}

// Opens a block and returns its start; the length is filled in by close.
size_t open_block(LeWriter& out, const std::u16string& key, uint16_t value_length, ValueType type) {
  // Padding comes before the start is taken, so it counts towards the parent's length but not this
  // block's.
  out.align(4);
  const size_t start = out.size();
  out.u16(0);
  out.u16(value_length);
  out.u16(static_cast<uint16_t>(type));
  wide(out, key);
  out.align(4);
  return start;
}

[[noreturn]] void too_long() {
  throw UsageError("the company, product, version and file name texts are too long for the version resource");
}

void close_block(LeWriter& out, size_t start) {
  // For Translation, 6 header bytes and 24 key bytes are padded to 32, and the 4-byte value makes
  // the length 36.
  const size_t length = out.size() - start;
  if (length > UINT16_MAX) too_long();
  out.patch_u16(start, static_cast<uint32_t>(length));
}

// Text that cannot be converted becomes an empty string instead of an error.
std::u16string utf16(const std::string& text) { return utf8_to_utf16(text).value_or(u""); }

void string_entry(LeWriter& out, const char16_t* key, const std::string& value) {
  const std::u16string units = utf16(value);
  // The terminator is counted too, so 65534 units is the most whose count still fits 16 bits; one
  // more would wrap to 0 in the cast.
  if (units.size() >= UINT16_MAX) too_long();
  const size_t start = open_block(out, key, static_cast<uint16_t>(units.size() + 1), ValueType::text);
  wide(out, units);
  close_block(out, start);
}

}  // namespace

std::vector<uint8_t> version_resource(const BuildSettings& settings) {
  check_settings(settings);
  const std::array<uint16_t, 4> v = version_numbers(settings.version);
  const uint32_t version_ms = (uint32_t{v[0]} << 16) | v[1];
  const uint32_t version_ls = (uint32_t{v[2]} << 16) | v[3];

  LeWriter out;
  // The 52 bytes are the 13 words written below; a change to that list must change this number.
  // File and product version get the same value.
  const size_t root = open_block(out, u"VS_VERSION_INFO", 52, ValueType::binary);
  for (const uint32_t word :
       {fixed_signature, fixed_struct_version, version_ms, version_ls, version_ms, version_ls,
        file_flags_mask, 0u /* flags */, file_os_windows32, file_type_app, 0u /* subtype */,
        0u, 0u /* date */}) {
    out.u32(word);
  }

  const size_t string_info = open_block(out, u"StringFileInfo", 0, ValueType::text);
  // The key spells language 0000 and code page 04b0 in hexadecimal and must agree with the two
  // Translation values below.
  const size_t table = open_block(out, u"000004b0", 0, ValueType::text);
  string_entry(out, u"CompanyName", settings.company);
  string_entry(out, u"ProductName", settings.product);
  string_entry(out, u"FileDescription", settings.product);
  string_entry(out, u"ProductVersion", settings.version);
  string_entry(out, u"FileVersion", settings.version);
  string_entry(out, u"OriginalFilename", settings.original_filename);
  string_entry(out, u"InternalName", settings.internal_name);
  close_block(out, table);
  close_block(out, string_info);

  const size_t var_info = open_block(out, u"VarFileInfo", 0, ValueType::text);
  const size_t translation = open_block(out, u"Translation", 4, ValueType::binary);
  out.u16(neutral_language);
  out.u16(code_page_utf16);
  close_block(out, translation);
  close_block(out, var_info);
  close_block(out, root);
  return std::move(out.bytes());
}
