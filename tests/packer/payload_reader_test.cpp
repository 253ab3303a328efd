// The checking reader over damaged payloads: every kind of damage is an
// error naming where it shows, never a crash or a silent success.
#include <gtest/gtest.h>

#include <zstd.h>

#include "packer/payload/payload_locate.h"
#include "packer_test_support.h"

namespace {

// Gives the packer's reader damaged payloads and checks the error text, the records delivered
// before it, or that a tolerated change left the content alone. Record streams are put together by
// hand and wrapped by encode_stream, so damage can sit in the stream before compression or in the
// finished bytes of header, frame, gap and trailer. This sample of three records, one of them
// empty, serves the truncation, bit flip and locating tests. The last test hides a payload in an
// executable-like image and expects locate_payload to find it behind a decoy.
Bytes small_stream() {
  Bytes stream;
  append_record(stream, u"main.dll", pattern_bytes(300, 21));
  append_record(stream, u"sub\\empty", {});
  append_record(stream, u"sub\\data.txt", Bytes(500, 'd'));
  append_end(stream);
  return stream;
}

// Reduces a result to names and sizes, the part two reads can be compared by; the data itself
// needs decode_independently.
std::vector<std::pair<std::u16string, uint64_t>> listing(const ReadResult& read) {
  std::vector<std::pair<std::u16string, uint64_t>> out;
  for (const PayloadRecord& r : read.records) out.emplace_back(r.name, r.size);
  return out;
}

TEST(PayloadReader, EveryTruncationIsAnError) {
  ScratchDir dir;
  const Bytes payload = encode_stream(dir, small_stream());
  // Runs from the empty input to the payload less its last byte, which damages just the trailer
  // and must fail too.
  for (size_t length = 0; length < payload.size(); ++length) {
    const Bytes cut(payload.begin(), payload.begin() + static_cast<long>(length));
    EXPECT_FALSE(read_all(cut).check.ok()) << length;
  }
}

TEST(PayloadReader, EveryBitFlipIsCaughtOrChangesNothing) {
  ScratchDir dir;
  const Bytes payload = encode_stream(dir, small_stream());
  const auto original = listing(read_all(payload));
  // Makes sure the baseline is a full listing, so that the comparisons below cannot succeed on two
  // empty ones.
  ASSERT_EQ(original.size(), 3u);
  size_t caught = 0;
  for (size_t bit = 0; bit < payload.size() * 8; ++bit) {
    Bytes flipped = payload;
    // Bit 10, for example, is in byte 1 with mask 1 << 2 = 0x04.
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    const ReadResult read = read_all(flipped);
    if (!read.check.ok()) {
      ++caught;
    } else {
      // A flip the format does not notice (e.g. in an unused header bit)
      // must at least leave the content as it was.
      EXPECT_EQ(listing(read), original) << "bit " << bit;
      EXPECT_EQ(decode_independently(flipped), decode_independently(payload)) << "bit " << bit;
    }
  }
  // Keeps the test from passing with a reader that accepts nearly everything: for 400 bytes, more
  // than 2880 of the 3200 flips must be caught.
  EXPECT_GT(caught, payload.size() * 8 * 9 / 10);
}

TEST(PayloadReader, MalformedRecordStreams) {
  ScratchDir dir;
  struct Case {
    const char* what;
    Bytes stream;
    std::string error;
    size_t records_before;
  };
  Bytes no_end, cut_in_name, cut_in_size, cut_in_data, long_name, longest_name, end_first,
      after_end, huge_size, two_ends;
  // One whole record of 36 bytes without an end record, the base several cases below are copied
  // from.
  append_record(no_end, u"main.dll", Bytes(10, 'm'));
  cut_in_name = no_end;
  append_record(cut_in_name, u"next", {});
  // Four more bytes are the units "ne" of "next". The name is incomplete, so the expected message
  // gives the record's index without a name.
  cut_in_name.resize(no_end.size() + 4);
  cut_in_size = no_end;
  append_record(cut_in_size, u"n", {});
  // Four bytes hold "n" and its terminator, and three are the start of the size field. The name is
  // complete here, so the message quotes it.
  cut_in_size.resize(no_end.size() + 4 + 3);
  append_record(cut_in_data, u"main.dll", Bytes(10, 'm'));
  cut_in_data.pop_back();
  // 1024 units is one more than allowed; the 1023 of the next case must still be accepted.
  append_record(long_name, std::u16string(1024, u'n'), {});
  append_end(long_name);
  append_record(longest_name, std::u16string(1023, u'n'), {});
  append_end(longest_name);
  append_end(end_first);
  after_end = no_end;
  append_end(after_end);
  after_end.push_back(0x41);
  two_ends = no_end;
  append_end(two_ends);
  append_end(two_ends);
  append_record(huge_size, u"main.dll", Bytes(16, 'h'));
  // Name and terminator take 18 bytes, so index 25 is the top byte of the little-endian size. The
  // field becomes 0x7F00000000000010, slightly below 2^63, and a reader that added it to an offset
  // or allocated it up front would be in trouble.
  huge_size[2 * 9 + 7] = 0x7f;  // size field: 2^63 and change, with 16 bytes of data
  const Case cases[] = {
      {"no end record", no_end, "record 1: the frame ends before the end record", 1},
      {"empty stream", {}, "record 0: the frame ends before the end record", 0},
      {"cut in a name", cut_in_name, "record 1: the frame ends before the end record", 1},
      {"cut in a size", cut_in_size, "record 1 (\"n\"): the frame ends before the end record", 1},
      {"cut in data", cut_in_data,
       "record 0 (\"main.dll\"): the frame ends before the end record", 0},
      {"name too long", long_name, "record 0: name longer than 1023 UTF-16 units", 0},
      {"longest name", longest_name, "", 1},
      {"end record first", end_first, "record 0: end record where the main library should be", 0},
      {"data after the end", after_end, "after the end record: data after the end record", 1},
      {"two end records", two_ends, "after the end record: data after the end record", 1},
      {"huge size", huge_size, "record 0 (\"main.dll\"): the frame ends before the end record", 0},
  };
  for (const Case& c : cases) {
    const ReadResult read = read_all(encode_stream(dir, c.stream));
    EXPECT_EQ(read.check.error, c.error) << c.what;
    // The cases cut in the data expect 0 records although name and size were readable: a record is
    // delivered once its data is complete.
    EXPECT_EQ(read.records.size(), c.records_before) << c.what;
  }
}

TEST(PayloadReader, DamageAroundTheFrame) {
  ScratchDir dir;
  // Find a stream whose payload has a gap, to damage it.
  Bytes payload;
  size_t frame_end = 0;
  // Adds a byte of data until the trailer no longer touches the frame. A 13-byte frame would end
  // at 3 + 13 = 16 and need no gap; 14 bytes end at 17, leaving 7 gap bytes before a trailer at
  // 24.
  for (size_t extra = 0; frame_end == 0 || payload.size() - 8 == frame_end; ++extra) {
    Bytes stream;
    append_record(stream, u"main.dll", pattern_bytes(40 + extra, 5));
    append_end(stream);
    payload = encode_stream(dir, stream);
    frame_end = 3 + ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3);
  }
  const uint64_t trailer = payload.size() - 8;
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  Bytes header = payload, gap = payload, value = payload, misaligned = payload, longer = payload,
        trailing = payload, magic = payload;
  header[1] = 'X';
  gap[frame_end] = 1;
  // Flipping bit 3 leaves a multiple of 8, so the value is wrong only in not matching its offset.
  value[trailer] ^= 8;
  misaligned.insert(misaligned.begin() + static_cast<long>(frame_end), 0);
  // The old value is a multiple of 8, so its low byte is at most 0xF8 and adding 1 needs no carry.
  misaligned[misaligned.size() - 8] += 1;  // the value matches its offset, which is odd
  longer.resize(longer.size() + 8, 0);  // longer gap, trailer moved 8 on
  // The old trailer becomes part of the gap and must be zero; the new one, 8 bytes on, gets its
  // own offset low byte first. The gap is then longer than alignment needs, which the reader
  // accepts.
  std::fill(longer.begin() + static_cast<long>(trailer), longer.begin() + static_cast<long>(trailer + 8), 0);
  longer[longer.size() - 8] = static_cast<uint8_t>(trailer + 8);
  for (int i = 1; i < 8; ++i) longer[longer.size() - 8 + i] = static_cast<uint8_t>((trailer + 8) >> (8 * i));
  trailing.push_back(0);
  // Index 4 is the second byte of the zstd magic number, behind the 3 header bytes.
  magic[4] ^= 0x01;
  const Case cases[] = {
      {"header", header, "no payload header \"VQZ\""},
      {"frame magic", magic, "record 0: cannot decode the frame (Unknown frame descriptor)"},
      {"gap", gap, "non-zero byte in the gap at offset " + std::to_string(frame_end)},
      {"trailer value", value,
       "trailer holds " + std::to_string(trailer ^ 8) + ", not its offset " + std::to_string(trailer)},
      {"trailer misaligned", misaligned,
       "trailer at offset " + std::to_string(trailer + 1) + ", not a multiple of 8"},
      {"longer gap", longer, ""},
      {"byte after the trailer", trailing,
       "non-zero byte in the gap at offset " + std::to_string(trailer)},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.bytes).check.error, c.error) << c.what;
  // Embedded, the payload may be followed by anything.
  EXPECT_TRUE(read_all(trailing, PayloadExtent::prefix).check.ok());
}

TEST(PayloadReader, LocatesThePayloadInsideAnExecutable) {
  ScratchDir dir;
  const Bytes payload = encode_stream(dir, small_stream());
  Bytes image = pattern_bytes(1000, 1);
  image[0] = 'M', image[1] = 'Z';
  // The payload header and the zstd magic number with no valid frame after them; a search that
  // stopped at the first match would report offset 1000.
  const Bytes decoy = {'V', 'Q', 'Z', 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x13};
  image.insert(image.end(), decoy.begin(), decoy.end());
  image.resize(1024, 0);
  const size_t offset = image.size();
  image.insert(image.end(), payload.begin(), payload.end());
  // Bytes after the payload are why the extent expected below is prefix: the trailer is not at the
  // end of the input.
  image.insert(image.end(), 300, 0xCC);

  const auto where = locate_payload(image.data(), image.size());
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->offset, offset);
  EXPECT_EQ(where->extent, PayloadExtent::prefix);
  const PayloadCheck check = read_payload(image.data() + offset, image.size() - offset,
                                          where->extent, [](const PayloadRecord&) {});
  EXPECT_TRUE(check.ok()) << check.error;
  EXPECT_EQ(check.payload_size, payload.size());

  // With the real payload damaged, the damaged one is still the one shown.
  image[offset + payload.size() - 8] ^= 0x10;
  const auto damaged = locate_payload(image.data(), image.size());
  ASSERT_TRUE(damaged.has_value());
  EXPECT_EQ(damaged->offset, offset);

  // The first 1000 bytes end just before the decoy, so there is nothing to find.
  EXPECT_FALSE(locate_payload(image.data(), 1000).has_value());
}

}  // namespace
