// The payload stream reader in process: requests of every shape against
// frames made with different settings, and the window's refill rule.
#include <gtest/gtest.h>
#include "formats/payload_format.h"
#include "launcher/payload/stream.h"
#include "payload_test_support.h"

namespace {

// Each test builds a payload in memory, opens a PayloadStream over it and checks the bytes that
// payload_read returns, the stream's input and output positions, or both; the positions show when
// it decoded. The fixture owns payload and stream together, since the stream reads straight from
// the payload string. Larger contents are often sized in multiples of the output window, so that
// they cannot fit in one fill.
constexpr size_t window = payload_format::output_window_size;

// An open stream over its own payload, closed at the end of the test.
class StreamTest : public ::testing::Test {
 protected:
  void open(const std::string& content, const FrameSettings& settings = {}) {
    // Kept in a member because the stream's input points into this string; a temporary would be
    // gone before the first read.
    payload_ = wrap_payload(compress_frame(content, settings));
    open_stream(&stream_, payload_);
  }
  std::string read(uint64_t n) {
    std::string bytes(n, '\0');
    payload_read(&stream_, bytes.data(), n);
    return bytes;
  }
  void TearDown() override {
    // The context stays null until a stream is opened, so a test that ends earlier closes nothing.
    if (stream_.context) payload_close(&stream_);
  }
  std::string payload_;
  PayloadStream stream_ = {};
};

TEST_F(StreamTest, OpenStartsWithAnEmptyWindowOverEverythingBehindTheHeader) {
  open("abc");
  EXPECT_EQ(stream_.input.src, payload_.data() + payload_format::header_size);
  EXPECT_EQ(stream_.input.size, payload_.size() - payload_format::header_size);
  EXPECT_EQ(stream_.input.pos, 0u);
  EXPECT_NE(stream_.output.dst, nullptr);
  EXPECT_EQ(stream_.output.size, 0u);
  EXPECT_EQ(stream_.output.pos, 0u);
}

TEST_F(StreamTest, ZeroBytesDecodeNothingEvenOnAnEmptyWindow) {
  open(random_bytes(3 * window, 1));
  read(0);
  EXPECT_EQ(stream_.input.pos, 0u);
  EXPECT_EQ(stream_.output.size, 0u);

  read(1);
  // Takes exactly what is left of the first fill, so the window is used up. The empty request
  // after it must still not refill: input.pos would move if the reader refilled before looking at
  // the count.
  read(stream_.output.size - stream_.output.pos);
  size_t consumed = stream_.input.pos;
  read(0);
  EXPECT_EQ(stream_.input.pos, consumed);
  EXPECT_EQ(stream_.output.pos, stream_.output.size);
}

TEST_F(StreamTest, RequestsAreServedFromTheWindowWithoutDecoding) {
  open(random_bytes(3 * window, 2));
  read(1);
  size_t consumed = stream_.input.pos;
  size_t fill = stream_.output.size;
  // Even turns ask for 8 bytes and odd ones for 2, 500 in all; with the first byte, output.pos
  // ends at 501 inside the same fill.
  for (int i = 0; i < 100; ++i) read(i % 2 ? 2 : 8);
  EXPECT_EQ(stream_.input.pos, consumed);
  EXPECT_EQ(stream_.output.size, fill);
  EXPECT_EQ(stream_.output.pos, 1u + 50 * 2 + 50 * 8);
}

TEST_F(StreamTest, OneRequestSpansSeveralRefills) {
  std::string content = random_bytes(5 * window + 12345, 3);
  open(content);
  EXPECT_EQ(read(7), content.substr(0, 7));
  EXPECT_EQ(read(4 * window + 100), content.substr(7, 4 * window + 100));
  EXPECT_EQ(read(content.size() - 4 * window - 107), content.substr(4 * window + 107));
}

TEST_F(StreamTest, RequestEndingAtTheWindowsEndLeavesItEmptyForTheNextToRefill) {
  std::string content = random_bytes(2 * window + 10, 4);
  open(content);
  std::string got = read(1);
  size_t fill = stream_.output.size;
  size_t consumed = stream_.input.pos;
  got += read(fill - 1);
  EXPECT_EQ(stream_.output.pos, stream_.output.size);
  EXPECT_EQ(stream_.input.pos, consumed);
  got += read(10);
  EXPECT_GT(stream_.input.pos, consumed);
  EXPECT_EQ(got, content.substr(0, fill + 10));
}

TEST_F(StreamTest, WithoutGapAndTrailerTheWholeFrameIsStillDelivered) {
  // The decoder holds the frame's last input byte back until it has handed
  // out all its output, so the input never looks used up too early.
  std::string content = random_bytes(3 * window, 8);
  payload_ = "VQZ" + raw_frame(content, 17 << 3);
  open_stream(&stream_, payload_);
  EXPECT_EQ(read(content.size()), content);
  EXPECT_EQ(stream_.input.pos, stream_.input.size);
}

// Settings a producer may choose; each frame must give back the same bytes,
// read in the piece sizes the extraction uses.
struct FrameCase {
  const char* label;
  FrameSettings settings;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one StreamTest has.
class FrameSettingsTest : public StreamTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameSettingsTest, DecodesToTheContent) {
  std::string content = random_bytes(200000, 5) + std::string(300000, 'x') + random_bytes(70000, 6);
  open(content, GetParam().settings);
  std::string got;
  // One round asks for 196619 bytes. The 570000 bytes of content take two rounds and five more
  // pieces, which leaves 12911, so the min below cuts the sixth piece to that; asking past the
  // frame's end would end the process.
  const size_t pieces[] = {2, 8, 32768, 1, 131072, 32768};
  for (size_t i = 0; got.size() < content.size(); ++i)
    got += read(std::min(pieces[i % 6], content.size() - got.size()));
  EXPECT_EQ(got, content);
}

INSTANTIATE_TEST_SUITE_P(
    Producers, FrameSettingsTest,
    ::testing::Values(FrameCase{"plain", {}}, FrameCase{"checksum", {3, 0, true, false}},
                      FrameCase{"content_size", {3, 0, false, true}},
                      FrameCase{"small_window", {3, 10, false, false}},
                      FrameCase{"window_128_MiB", {3, 27, true, false}},
                      FrameCase{"fastest", {1, 0, false, false}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.label); });

TEST_F(StreamTest, TheEndRecordMayBeTheFramesLastBytes) {
  std::string records = record_bytes(L"main.dll", "MZ") + end_record();
  open(records);
  // The records take 30 bytes: 28 for main.dll's record, then the two of the end record.
  EXPECT_EQ(read(records.size() - 2), records.substr(0, records.size() - 2));
  EXPECT_EQ(read(2), end_record());
  EXPECT_EQ(stream_.output.pos, stream_.output.size);
}

TEST_F(StreamTest, AFrameDeclaringA128MiBWindowDecodes) {
  std::string content = random_bytes(window + 5000, 7);
  // 17 << 3 puts exponent 17 and mantissa 0 in the descriptor, a window of 2^(10 + 17) bytes.
  payload_ = wrap_payload(raw_frame(content, 17 << 3));
  open_stream(&stream_, payload_);
  EXPECT_EQ(read(content.size()), content);
}

}  // namespace
