// What a launcher built with --reuse checks a directory against: the
// payload's digest and the manifest of its files, one group per directory.
#include <gtest/gtest.h>

#include "packer/common/pack_error.h"
#include "packer/payload/reuse_manifest.h"
#include "packer_test_support.h"

namespace {

TEST(ReuseManifest, DigestIsTheStartOfTheSha256OfThePayload) {
  const std::string abc = "abc";
  EXPECT_EQ(payload_digest(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea");
}

// The layout written out by hand, apart from the packer's writer.
struct Expected {
  Bytes bytes;
  void text(const std::u16string& units) {
    number(units.size(), 2);
    for (const char16_t unit : units) number(unit, 2);
  }
  void number(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void group(const std::u16string& dir, const std::vector<std::pair<std::u16string, uint64_t>>& files) {
    text(dir);
    number(files.size(), 4);
    for (const auto& [name, size] : files) {
      text(name);
      number(size, 8);
    }
  }
};

TEST(ReuseManifest, GroupsFilesByDirectoryParentsFirstWithEveryDirectoryListed) {
  ScratchDir dir;
  Bytes stream;
  append_record(stream, u"main.dll", Bytes(3, 'm'));
  append_record(stream, u"a\\b\\c.txt", Bytes(5, 'c'));
  append_record(stream, u"z.txt", Bytes());
  append_record(stream, u"a\\x.txt", Bytes(2, 'x'));
  append_record(stream, u"d\\e\\f\\g.txt", Bytes(70000, 'g'));
  append_end(stream);
  const Bytes payload = encode_stream(dir, stream);

  Expected expected;
  expected.text(u"main.dll");
  expected.group(u"", {{u"main.dll", 3}, {u"z.txt", 0}});
  expected.group(u"a", {{u"x.txt", 2}});
  expected.group(u"a\\b", {{u"c.txt", 5}});
  // Directories holding only directories are listed too, so a link there
  // is seen.
  expected.group(u"d", {});
  expected.group(u"d\\e", {});
  expected.group(u"d\\e\\f", {{u"g.txt", 70000}});
  expected.number(0xFFFF, 2);
  EXPECT_EQ(reuse_manifest(payload.data(), payload.size(), "payload.bin"), expected.bytes);
}

TEST(ReuseManifest, RefusesADamagedPayloadNamingIt) {
  ScratchDir dir;
  Bytes stream;
  append_record(stream, u"main.dll", Bytes(3, 'm'));
  append_end(stream);
  Bytes payload = encode_stream(dir, stream);
  payload.resize(payload.size() - 9);
  try {
    reuse_manifest(payload.data(), payload.size(), "cut.bin");
    ADD_FAILURE() << "a damaged payload was accepted";
  } catch (const PackError& error) {
    const std::string what = error.what();
    EXPECT_EQ(what.rfind("damaged payload, ", 0), 0u) << what;
    EXPECT_EQ(what.substr(what.size() - 9), ": cut.bin") << what;
  }
}

}  // namespace
