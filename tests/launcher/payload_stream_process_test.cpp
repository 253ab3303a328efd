// The payload stream reader's failures, each in a probe of its own: what
// reaches standard output and standard error, and the exit code.
#include <gtest/gtest.h>
#include <stdio.h>
#include "formats/payload_format.h"
#include "payload_test_support.h"

namespace {

constexpr char header_error[] = "Error, couldn't find attached data header.\n";
constexpr char decode_error[] = "Error, couldn't decode attached data.\n";
constexpr size_t window = payload_format::output_window_size;

// The probe's line for a request that delivered these bytes.
std::string delivered(const std::string& bytes) {
  char hash[16];
  snprintf(hash, sizeof hash, "%08x", fnv1a(bytes));
  return std::to_string(bytes.size()) + " " + hash + "\n";
}

TEST(StreamProcess, AHeaderThatDiffersInAnyPositionEndsBeforeDecoding) {
  const std::string good = wrap_payload(compress_frame("abc"));
  ProcessResult r = run_payload_probe(L"read", good, L"3");
  EXPECT_EQ(r.out, delivered("abc"));
  for (int position = 0; position < 3; ++position) {
    std::string payload = good;
    payload[position] ^= 0x20;  // the same letter in the other case
    r = run_payload_probe(L"read", payload, L"3");
    EXPECT_EQ(r.exit_code, 2u) << position;
    EXPECT_EQ(r.out, header_error) << position;
    EXPECT_EQ(r.err, "") << position;
  }
}

TEST(StreamProcess, ARequestPastTheFrameEndIsADecodeError) {
  const std::string frame = compress_frame("abc");
  struct Case {
    const char* label;
    std::string payload;
  } cases[] = {
      // The decoder takes the gap behind the frame for another frame.
      {"gap and trailer behind the frame", wrap_payload(frame)},
      // All input used up with nothing decoded.
      {"input ends with the frame", "VQZ" + frame},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_payload_probe(L"read", c.payload, L"3 1");
    EXPECT_EQ(r.exit_code, 2u) << c.label;
    EXPECT_EQ(r.out, delivered("abc") + decode_error) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
  }
}

TEST(StreamProcess, FramesTheDecoderRejectsEndAtTheFirstRequest) {
  // More than one window: a frame whose declared content fits into the
  // output window is decoded in one pass, which does not look at the window
  // size at all.
  const std::string content = random_bytes(window + 1000, 12);
  std::string dictionary = raw_frame(content, 17 << 3);
  dictionary[4] |= 1;  // a one-byte dictionary ID follows the window descriptor
  dictionary.insert(6, 1, '\x07');
  std::string wrong_magic = compress_frame(content);
  wrong_magic[0] ^= 1;
  std::string bad_checksum = compress_frame(content, {3, 0, true, false});
  bad_checksum.back() ^= 1;
  struct Case {
    const char* label;
    std::string frame;
  } cases[] = {
      {"window of 144 MiB", raw_frame(content, 17 << 3 | 1)},
      {"dictionary ID", dictionary},
      {"wrong frame magic", wrong_magic},
      {"checksum mismatch", bad_checksum},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_payload_probe(L"read", wrap_payload(c.frame), std::to_wstring(content.size()));
    EXPECT_EQ(r.exit_code, 2u) << c.label;
    EXPECT_EQ(r.out, decode_error) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
  }
}

TEST(StreamProcess, ADamagedBlockFailsOnlyOnceReadingReachesIt) {
  // Incompressible content: one block per window.
  const std::string content = random_bytes(6 * window, 11);
  std::string frame = compress_frame(content);
  frame[block_header_offset(frame, 4)] |= 6;  // the reserved block type
  // The decoder reads one block ahead, so the window in front of the damage
  // may go down with it; everything before that arrives intact.
  ProcessResult r = run_payload_probe(L"read", wrap_payload(frame),
                                      std::to_wstring(3 * window) + L" " + std::to_wstring(3 * window));
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, delivered(content.substr(0, 3 * window)) + decode_error);
  EXPECT_EQ(r.err, "");
}

}  // namespace
