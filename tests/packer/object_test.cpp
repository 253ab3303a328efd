// The payload object: symbols, sections, alignment and contents, checked
// with the MinGW binutils.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "packer/settings/build_settings.h"
#include "packer/image/object_writer.h"
#include "packer/common/pack_error.h"
#include "packer/payload/reuse_manifest.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Has write_object turn a payload and settings into an object file, then reads that file back with
// nm, objcopy and objdump. A symbol's address from nm serves as a byte offset into the dumped
// .rdata section, which is how the tests find each value. That works because the section starts at
// address zero in an unlinked object. The last test needs no object and covers the checks on
// settings alone.
struct Symbol {
  uint64_t address;
  char type;
};

std::map<std::string, Symbol> symbols(const fs::path& object) {
  const ProgramRun nm = run_program({QORVEL_TEST_NM, object.string()});
  EXPECT_EQ(nm.status, 0) << nm.err;
  std::map<std::string, Symbol> found;
  std::istringstream lines(nm.out);
  // Reads nm's output as address, type and name triples, so it suits objects whose symbols are all
  // defined: an undefined one has no address column.
  std::string address, type, name;
  while (lines >> address >> type >> name) found[name] = {std::stoull(address, nullptr, 16), type[0]};
  return found;
}

// The binary output format drops headers and symbols, leaving the section's raw bytes with its
// start at offset 0.
Bytes rdata(const ScratchDir& dir, const fs::path& object) {
  const fs::path out = dir / "rdata.bin";
  const ProgramRun copy = run_program(
      {QORVEL_TEST_OBJCOPY, "-O", "binary", "--only-section=.rdata", object.string(), out.string()});
  EXPECT_EQ(copy.status, 0) << copy.err;
  return read_bytes(out);
}

std::u16string wide_at(const Bytes& data, uint64_t at) {
  std::u16string text;
  // Joins two bytes, low one first, into a unit and stops at the zero unit: 53 00 63 00 00 00
  // reads as "Sc". If the terminator is missing, at() throws at the end of the data.
  while (char16_t unit = static_cast<char16_t>(data.at(at) | (data.at(at + 1) << 8))) {
    text.push_back(unit);
    at += 2;
  }
  return text;
}

// The object always gets the same name within the directory, so a second call with that directory
// targets the same path.
fs::path make_object(const ScratchDir& dir, const fs::path& payload, const BuildSettings& settings) {
  const fs::path object = dir / "app.o";
  write_object(payload, settings, object, dir.path(), QORVEL_TEST_AS);
  return object;
}

TEST(PayloadObject, SymbolsSectionsAndContents) {
  ScratchDir dir;
  // An odd length is a multiple of none of the alignments tested, so data placed straight after
  // the payload needs padding.
  const Bytes payload = pattern_bytes(100003, 31);
  const fs::path payload_file = dir.write("payload.bin", payload);
  BuildSettings settings;
  // The text mixes a two-byte UTF-8 character with one outside the basic plane, which must become
  // a surrogate pair in UTF-16.
  settings.company = "Sch\xc3\xb6n & Co \xf0\x9f\x98\x80";
  const fs::path object = make_object(dir, payload_file, settings);

  const auto found = symbols(object);
  // Each symbol is paired with the alignment it needs at least: 2 for UTF-16 text, 4 for 32-bit
  // flags, 8 for the 64-bit size.
  const std::pair<const char*, uint64_t> expected[] = {
      {"payload_data", 16}, {"payload_size", 8}, {"qorvel_app_company", 2},
      {"qorvel_app_product", 2}, {"qorvel_app_version", 2}, {"qorvel_app_run_dir", 2},
      {"qorvel_app_system_dll_search", 4}, {"qorvel_app_end_with_launcher", 4},
      {"qorvel_app_reuse", 4}, {"qorvel_app_keep_other_versions", 4},
      {"qorvel_app_reuse_check_contents", 4},
      {"qorvel_app_payload_digest", 2}, {"qorvel_app_manifest", 2}};
  for (const auto& [name, alignment] : expected) {
    // Stops here if the symbol is missing, because at() in the next checks would throw without
    // naming it.
    ASSERT_TRUE(found.count(name)) << name;
    EXPECT_EQ(found.at(name).type, 'R') << name;  // global, read-only data
    EXPECT_EQ(found.at(name).address % alignment, 0u) << name;
  }

  const ProgramRun headers = run_program({QORVEL_TEST_OBJDUMP, "-h", object.string()});
  const size_t rdata_line = headers.out.find(".rdata");
  ASSERT_NE(rdata_line, std::string::npos);
  // objdump describes a section on two lines, with the flags on the second. The inner find locates
  // the end of the first line and the outer one the end of the second, so the flags of later
  // sections stay out.
  const std::string flags = headers.out.substr(rdata_line, headers.out.find('\n', headers.out.find('\n', rdata_line) + 1) - rdata_line);
  EXPECT_NE(flags.find("READONLY"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("CODE"), std::string::npos) << flags;

  const Bytes data = rdata(dir, object);
  const uint64_t start = found.at("payload_data").address;
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), data.begin() + static_cast<long>(start)));
  uint64_t size = 0;
  // Starts at the highest byte because the value is little-endian: 100003 is 0x186A3, stored as A3
  // 86 01 followed by five zeros.
  for (int i = 7; i >= 0; --i) size = (size << 8) | data.at(found.at("payload_size").address + i);
  EXPECT_EQ(size, payload.size());
  EXPECT_EQ(wide_at(data, found.at("qorvel_app_company").address), u"Sch\u00f6n & Co \U0001F600");
  // Only the company was set, so the product and the values after it are the defaults of
  // BuildSettings. Changing a default means changing it here too.
  EXPECT_EQ(wide_at(data, found.at("qorvel_app_product").address), u"Marrowfield Lanternkeep");
  EXPECT_EQ(wide_at(data, found.at("qorvel_app_version").address), u"27.2.0.0");
  EXPECT_EQ(data.at(found.at("qorvel_app_end_with_launcher").address), 1);
  EXPECT_EQ(wide_at(data, found.at("qorvel_app_run_dir").address),
            u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
  EXPECT_EQ(data.at(found.at("qorvel_app_system_dll_search").address), 0);
  // Without reuse: the payload's digest all the same (a child checks it),
  // and a manifest that ends at once.
  EXPECT_EQ(data.at(found.at("qorvel_app_reuse").address), 0);
  // The digest is calculated afresh from the bytes in memory, then widened one char to one unit,
  // which suits ASCII text.
  const std::string digest = payload_digest(payload.data(), payload.size());
  EXPECT_EQ(wide_at(data, found.at("qorvel_app_payload_digest").address),
            std::u16string(digest.begin(), digest.end()));
  const uint64_t manifest = found.at("qorvel_app_manifest").address;
  EXPECT_EQ(Bytes(data.begin() + static_cast<long>(manifest), data.begin() + static_cast<long>(manifest) + 4),
            (Bytes{0, 0, 0xFF, 0xFF}));
}

// Each flag setting turned away from its default, as a 32-bit value.
TEST(PayloadObject, FlagSettingsAwayFromTheirDefaults) {
  struct Case {
    const char* symbol;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*change)(BuildSettings&);
    uint8_t value;
  } cases[] = {
      {"qorvel_app_system_dll_search", [](BuildSettings& s) { s.system_dll_search = true; }, 1},
      {"qorvel_app_end_with_launcher", [](BuildSettings& s) { s.end_with_launcher = false; }, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path payload_file = dir.write("payload.bin", Bytes{'V', 'Q', 'Z'});
    BuildSettings settings;
    c.change(settings);
    const fs::path object = make_object(dir, payload_file, settings);
    const Bytes data = rdata(dir, object);
    const uint64_t at = symbols(object).at(c.symbol).address;
    // Comparing four bytes also catches a flag written too narrow with other data behind it; 1
    // must read as 01 00 00 00.
    EXPECT_EQ(Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 4),
              (Bytes{c.value, 0, 0, 0}))
        << c.symbol;
  }
}

TEST(PayloadObject, PayloadPathWithQuoteAndBackslash) {
  ScratchDir dir;
  const Bytes payload = {'V', 'Q', 'Z', 1, 2, 3};
  // On a POSIX system the quote, backslash, dollar sign and space are ordinary file name
  // characters, but they can have special meaning in assembler source or a command line. Finding
  // the payload bytes in the object shows that the path came through intact.
  const fs::path odd = dir.write("we\"ird\\dir $x \xc3\xbc/payload.bin", payload);
  const fs::path object = make_object(dir, odd, {});
  const auto found = symbols(object);
  const Bytes data = rdata(dir, object);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
                         data.begin() + static_cast<long>(found.at("payload_data").address)));

  const fs::path newline = dir.write("new\nline.bin", payload);
  // Listed after the payload with the newline is written, so the comparison shows just what the
  // failing call adds.
  const std::vector<std::string> before = entries(dir.path());
  EXPECT_THROW(make_object(dir, newline, {}), PackError);
  EXPECT_EQ(entries(dir.path()), before);  // no half-written object
}

TEST(PayloadObject, VersionMustBeFourNumbersUpTo65535) {
  // Leading zeros are accepted in "007" but not in "000001", although its value is 1, so length
  // counts as well as value. The sign and the leading space are there because common number
  // parsers would let them through.
  const std::pair<std::string, bool> cases[] = {
      {"27.2.0.0", true}, {"0.0.0.0", true}, {"65535.65535.65535.65535", true},
      {"007.1.2.3", true}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"1.2.3.65536", false},
      {"a.b.c.d", false}, {"1..2.3", false}, {"", false}, {"+1.2.3.4", false},
      {" 1.2.3.4", false}, {"1.2.3.4.", false}, {"-1.2.3.4", false}, {"1.2.3.000001", false}};
  for (const auto& [version, valid] : cases) {
    BuildSettings settings;
    settings.version = version;
    if (valid) {
      EXPECT_NO_THROW(check_settings(settings)) << version;
    } else {
      EXPECT_THROW(check_settings(settings), UsageError) << version;
    }
  }
  BuildSettings bad_text;
  // A lone 0xFF byte is never valid UTF-8. The version keeps its valid default, so the product is
  // what gets refused.
  bad_text.product = "\xff";
  EXPECT_THROW(check_settings(bad_text), UsageError);
}

}  // namespace
