// The reuse manifest is made from the payload file itself, so it describes
// exactly what the launcher unpacks, whichever command made the payload.
#include "packer/payload/reuse_manifest.h"

#include <map>
#include <openssl/evp.h>

#include "packer/common/pack_error.h"
#include "packer/common/utf.h"
#include "packer/payload/payload_reader.h"
#include "formats/manifest_format.h"

namespace {

// Derives a short hexadecimal digest from a payload's stored bytes, and a binary table of its
// directories and files from its records. For the table, read_payload calls a lambda that sorts
// each record into the group of its directory; the groups are written out only once the reader has
// accepted the whole payload. Numbers are stored low byte first, and texts carry a 16-bit unit
// count instead of a terminator.
struct ManifestFile {
  std::u16string name;
  uint64_t size;
  uint64_t digest;
};

// Windows compares names without regard to ASCII case and drops trailing
// dots and spaces, so ".QORVEL-COMPLETE." opens the marker too.
bool names_the_marker(std::u16string_view name) {
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
  const std::string_view marker = manifest_format::marker_name;
  if (name.size() != marker.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t unit = name[i];
    // Only the packed name is folded to lower case, so marker_name itself must hold no upper-case
    // ASCII letter, or nothing would match it.
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
    if (unit != static_cast<char16_t>(marker[i])) return false;
  }
  return true;
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The count is in UTF-16 units, not bytes: "ab" becomes 02 00 61 00 62 00.
void put_text(std::vector<uint8_t>& out, const std::u16string& text) {
  put16(out, static_cast<uint16_t>(text.size()));
  for (const char16_t unit : text) put16(out, unit);
}

}  // namespace

std::string payload_digest(const uint8_t* payload, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(payload, size, digest, &length, EVP_sha256(), nullptr) != 1)
    throw PackError("SHA-256 failed");
  static const char hex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, high half first, so 16 digits use up the first 8 bytes of the
  // hash.
  for (int i = 0; i < manifest_format::digest_length / 2; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 15]);
  }
  return text;
}

std::vector<uint8_t> reuse_manifest(const uint8_t* payload, size_t size, const std::string& source) {
  // Ordered by path, so a parent comes before its children.
  std::map<std::u16string, std::vector<ManifestFile>> groups{{u"", {}}};
  std::u16string main_library;
  const PayloadCheck check =
      read_payload(payload, size, PayloadExtent::whole_input, [&](const PayloadRecord& record) {
        if (record.index == 0) main_library = record.name;
        const size_t cut = record.name.rfind(u'\\');
        if (cut == std::u16string::npos && names_the_marker(record.name))
          throw PackError(std::string("a file named like the marker of a complete directory (") +
                              manifest_format::marker_name + ") cannot be packed with --reuse",
                          utf16_to_utf8(record.name));
        const std::u16string dir = cut == std::u16string::npos ? u"" : record.name.substr(0, cut);
        // For "a\b\c.txt" the group is "a\b" and the name "c.txt". Without a backslash cut is
        // npos, and npos + 1 wraps to 0, which keeps the whole name.
        groups[dir].push_back({record.name.substr(cut + 1), record.size, record.content_digest});
        // Adds the parents, here "a" for "a\b", so that a directory holding only directories is
        // listed too, with a file count of 0.
        for (size_t at = dir.find(u'\\'); at != std::u16string::npos; at = dir.find(u'\\', at + 1))
          groups.try_emplace(dir.substr(0, at));
      });
  // The lambda has already run for the records ahead of any damage, so the groups mean nothing
  // until this check has passed.
  if (!check.ok()) throw PackError("damaged payload, " + check.error, source);
  if (main_library.empty()) throw PackError("payload without a main library", source);

  std::vector<uint8_t> out;
  put_text(out, main_library);
  for (const auto& [dir, files] : groups) {
    put_text(out, dir);
    put_le(out, files.size(), 4);
    for (const ManifestFile& file : files) {
      put_text(out, file.name);
      put_le(out, file.size, 8);
      put_le(out, file.digest, 8);
    }
  }
  // Stands where the length of another directory's name would.
  put16(out, manifest_format::manifest_end);
  put16(out, manifest_format::content_version);
  return out;
}
