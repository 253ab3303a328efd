// Writer to reader: what goes into a payload comes out unchanged, and the
// frame has the properties the launcher's decoder relies on.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include "packer/common/utf.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Components of 200 units plus separators: 4 * 201 + 219 = 1023 units.
std::string longest_name() {
  // Splitting the name keeps each component under the 255 units that common file systems allow,
  // while the path as a whole reaches the record limit.
  std::string name;
  for (int i = 0; i < 4; ++i) name += std::string(200, static_cast<char>('k' + i)) + "/";
  return name + std::string(219, 'z');
}

// Writes a small application tree and builds, independently of the packer, the list of records
// that packing it should give. The files live as long as the fixture, since dir removes them.
struct Fixture {
  ScratchDir dir;
  fs::path main, root;
  std::vector<DecodedRecord> expected;

  Fixture() {
    main = dir.write("app/main.dll", pattern_bytes(5000, 1));
    root = dir / "app";
    const std::pair<std::string, Bytes> files[] = {
        {"empty.dat", {}},
        {"assets/big.bin", pattern_bytes(200 * 1024, 2)},  // larger than one 128 KiB block
        {"assets/odd.bin", pattern_bytes(100000, 3)},      // not a multiple of 32 KiB
        {"assets/deep/er/text.txt", Bytes(70000, 'q')},
        {longest_name(), Bytes{1, 2, 3}},
    };
    // The main library is the first record whatever its name.
    expected.push_back({u"main.dll", read_bytes(main)});
    for (const auto& [name, data] : files) {
      dir.write("app/" + name, data);
      std::string backslashed = name;
      // The tree is written with slashes, but record names carry backslashes. The change must come
      // before the sort, which compares the final names.
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      expected.push_back({*utf8_to_utf16(backslashed), data});
    }
    // Starts at the second element to leave the main library in front. The rest is ordered by
    // UTF-16 units: big.bin, deep and odd.bin under assets, then empty.dat, then the long name.
    std::sort(expected.begin() + 1, expected.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
  }
};

TEST(PayloadRoundTrip, RecordsComeBackUnchanged) {
  Fixture f;
  CompressionOptions options;
  options.level = 3;
  const Bytes payload = pack(f.dir, f.main, f.root, options);
  EXPECT_EQ(decode_independently(payload), f.expected);

  const ReadResult read = read_all(payload);
  ASSERT_TRUE(read.check.ok()) << read.check.error;
  ASSERT_EQ(read.records.size(), f.expected.size());
  uint64_t total = 0;
  for (size_t i = 0; i < read.records.size(); ++i) {
    EXPECT_EQ(read.records[i].index, i);
    EXPECT_EQ(read.records[i].name, f.expected[i].name);
    EXPECT_EQ(read.records[i].size, f.expected[i].data.size());
    total += f.expected[i].data.size();
  }
  // The long name starts with k and so sorts behind assets and empty.dat, which puts it last.
  EXPECT_EQ(read.records.back().name.size(), 1023u);
  EXPECT_EQ(read.check.files, f.expected.size());
  EXPECT_EQ(read.check.file_bytes, total);
  EXPECT_EQ(read.check.payload_size, payload.size());
}

ZSTD_frameHeader frame_header(const Bytes& payload) {
  ZSTD_frameHeader header{};
  // 0 means the header was fully decoded; a positive result would be the number of bytes needed.
  // The frame starts after the 3 header bytes.
  EXPECT_EQ(ZSTD_getFrameHeader(&header, payload.data() + 3, payload.size() - 3), 0u);
  return header;
}

TEST(PayloadRoundTrip, FrameCarriesNoContentSizeAndAChecksumUnlessDisabled) {
  ScratchDir dir;
  const fs::path main = dir.write("main.dll", pattern_bytes(1000, 4));
  CompressionOptions options;
  options.level = 1;
  const ZSTD_frameHeader with = frame_header(pack(dir, main, {}, options));
  EXPECT_EQ(with.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_EQ(with.checksumFlag, 1u);
  EXPECT_EQ(with.dictID, 0u);
  options.checksum = false;
  const Bytes unchecked = pack(dir, main, {}, options);
  EXPECT_EQ(frame_header(unchecked).checksumFlag, 0u);
  // A frame without a checksum is still a valid payload to the reader.
  EXPECT_TRUE(read_all(unchecked).check.ok());
}

TEST(PayloadRoundTrip, WindowNeverExceedsTheDecoderLimit) {
  ScratchDir dir;
  const fs::path main = dir.write("main.dll", pattern_bytes(4096, 5));
  // High levels and long-distance matching both push zstd towards large windows, so each is tried,
  // also together with level 1. The limit of 1 << 27 is 128 MiB.
  for (const auto& [level, long_distance] : {std::pair{22, false}, {19, true}, {1, true}}) {
    CompressionOptions options;
    options.level = level;
    options.long_distance = long_distance;
    const Bytes payload = pack(dir, main, {}, options);
    EXPECT_LE(frame_header(payload).windowSize, uint64_t{1} << 27) << level;
    EXPECT_EQ(decode_independently(payload).size(), 1u);
  }
}

TEST(PayloadRoundTrip, FileThatChangedSinceCollectionIsAnError) {
  ScratchDir dir;
  const fs::path main = dir.write("main.dll", "0123456789");
  auto inputs = collect_inputs(main, {}, [](const std::string&) {});
  // The file has 10 bytes, so a recorded 9 looks like a file that grew and 11 like one that
  // shrank.
  for (const uint64_t recorded : {9u, 11u}) {
    inputs[0].size = recorded;
    EXPECT_THROW(pack_inputs(dir, inputs), std::exception);
    // pack_inputs does not reach its own removal when the writer throws, so a clean listing shows
    // that the writer left no partial output.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"main.dll"});
  }
}

}  // namespace
