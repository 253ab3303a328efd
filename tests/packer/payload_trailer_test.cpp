// The zero gap puts the trailer on a multiple of 8, and the trailer holds
// its own offset, for every length of frame.
#include <gtest/gtest.h>

#include <set>
#include <zstd.h>

#include "packer_test_support.h"

namespace {

uint64_t le64_at(const Bytes& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

TEST(PayloadTrailer, GapLengthForEachResidue) {
  // header (3) + frame + gap must be a multiple of 8.
  const std::pair<uint64_t, uint64_t> cases[] = {{5, 0}, {6, 7}, {7, 6}, {8, 5}, {9, 4},
                                                 {10, 3}, {11, 2}, {12, 1}, {13, 0},
                                                 {15430506, 3}};
  for (const auto& [frame, gap] : cases) EXPECT_EQ(gap_length(frame), gap) << frame;
}

TEST(PayloadTrailer, EveryFrameLengthResidueEndsInAValidTrailer) {
  ScratchDir dir;
  std::set<uint64_t> residues;
  const CompressionOptions options = fast_compression();
  // Incompressible records of growing length walk the frame length through
  // all residues modulo 8.
  for (size_t length = 0; residues.size() < 8 && length < 200; ++length) {
    Bytes stream;
    append_record(stream, u"main.dll", pattern_bytes(length, 11));
    append_end(stream);
    const Bytes payload = encode_stream(dir, stream, options);
    const uint64_t trailer = payload.size() - 8;
    const uint64_t frame = ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3);
    ASSERT_FALSE(ZSTD_isError(frame));
    residues.insert(frame % 8);
    EXPECT_EQ(trailer % 8, 0u);
    EXPECT_EQ(le64_at(payload, trailer), trailer);
    EXPECT_EQ(trailer - (3 + frame), gap_length(frame));
    for (uint64_t at = 3 + frame; at < trailer; ++at) EXPECT_EQ(payload[at], 0) << at;
    EXPECT_TRUE(read_all(payload).check.ok());
  }
  EXPECT_EQ(residues.size(), 8u);
}

}  // namespace
