// What a launcher built with --reuse checks a directory against: the
// payload's digest and the manifest of its files, one group per directory.
#include <gtest/gtest.h>

#include "packer/common/pack_error.h"
#include "packer/common/utf.h"
#include "packer/payload/content_digest.h"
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
  // Each file with its contents: the manifest holds its size and digest.
  void group(const std::u16string& dir, const std::vector<std::pair<std::u16string, Bytes>>& files) {
    text(dir);
    number(files.size(), 4);
    for (const auto& [name, contents] : files) {
      text(name);
      number(contents.size(), 8);
      number(content_digest(contents.data(), contents.size()), 8);
    }
  }
};

// XXH64 with seed 0, against the reference values of its authors, so that
// packer and launcher cannot drift apart on one shared mistake.
TEST(ReuseManifest, ContentDigestIsXxh64) {
  EXPECT_EQ(content_digest("", 0), 0xEF46DB3751D8E999ull);
  EXPECT_EQ(content_digest("a", 1), 0xD24EC4F1A98C6E5Bull);
  EXPECT_EQ(content_digest("abc", 3), 0x44BC2CF5AD770999ull);
  // Fed in pieces, as the payload reader does, it is the same.
  const Bytes data = pattern_bytes(100000, 3);
  ContentDigest pieces;
  pieces.update(data.data(), 7);
  pieces.update(data.data() + 7, data.size() - 7);
  EXPECT_EQ(pieces.value(), content_digest(data.data(), data.size()));
}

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
  expected.group(u"", {{u"main.dll", Bytes(3, 'm')}, {u"z.txt", Bytes()}});
  expected.group(u"a", {{u"x.txt", Bytes(2, 'x')}});
  expected.group(u"a\\b", {{u"c.txt", Bytes(5, 'c')}});
  // Directories holding only directories are listed too, so a link there
  // is seen.
  expected.group(u"d", {});
  expected.group(u"d\\e", {});
  expected.group(u"d\\e\\f", {{u"g.txt", Bytes(70000, 'g')}});
  expected.number(0xFFFF, 2);
  // Behind the end, what the stored bytes mean, for an update that takes
  // unchanged files from the previous version.
  expected.number(1, 2);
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

// The marker is written last into the directory itself: a file of the
// application there under that name, in any letter case or with the dots
// and spaces Windows drops, would take its place. Deeper, the name is free.
TEST(ReuseManifest, RefusesAFileNamedLikeTheMarkerBesideTheMainLibrary) {
  const std::pair<std::u16string, bool> cases[] = {
      {u".qorvel-complete", true},       {u".QORVEL-Complete", true},
      {u".qorvel-complete. ", true},     {u"sub\\.qorvel-complete", false},
      {u".qorvel-complete.txt", false},
  };
  for (const auto& [name, refused] : cases) {
    SCOPED_TRACE(utf16_to_utf8(name));
    ScratchDir dir;
    Bytes stream;
    append_record(stream, u"main.dll", Bytes(3, 'm'));
    append_record(stream, name, Bytes(16, '0'));
    append_end(stream);
    const Bytes payload = encode_stream(dir, stream);
    try {
      reuse_manifest(payload.data(), payload.size(), "payload.bin");
      EXPECT_FALSE(refused) << "accepted";
    } catch (const PackError& error) {
      EXPECT_TRUE(refused) << error.what();
      EXPECT_EQ(std::string(error.what()),
                "a file named like the marker of a complete directory (.qorvel-complete) cannot "
                "be packed with --reuse: " + utf16_to_utf8(name));
    }
  }
}

}  // namespace
