// Extraction of records into files below a run directory: in process for
// the runs that succeed, in the probe for those that end the process.
#include <gtest/gtest.h>
#include <windows.h>
#include "launcher/run_state.h"
#include "payload/extract.h"
#include "payload/stream.h"
#include "payload_test_support.h"

namespace {

constexpr uint32_t fail_fast_status = 0xC0000409;

struct Record {
  std::wstring name;
  std::string data;
};

std::string record_stream(const std::vector<Record>& records) {
  std::string stream;
  for (const Record& r : records) stream += record_bytes(r.name, r.data);
  return stream + end_record();
}

// A run directory that does not exist yet, below a fresh temporary one.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fresh_temp_dir(L"extract");
    run_dir_ = base_ + L"\\run";
  }
  void TearDown() override { remove_tree(base_); }

  // The parent's record loop over a payload of these records.
  void extract(const std::vector<Record>& records) {
    std::string payload = wrap_payload(compress_frame(record_stream(records)));
    wcscpy(run_state.run_dir, run_dir_.c_str());
    open_stream(&run_state.stream, payload);
    while (read_record_name(&run_state.stream)) {
      build_target_path();
      EXPECT_EQ(std::wstring(run_state.target_path), run_dir_ + L"\\" + run_state.record_name);
      extract_record(&run_state.stream);
    }
    EXPECT_STREQ(run_state.record_name, L"");
    payload_close(&run_state.stream);
  }

  std::string on_disk(const std::wstring& name) { return read_file(run_dir_ + L"\\" + name); }

  std::wstring base_, run_dir_;
};

TEST_F(ExtractTest, EveryRecordBecomesAFileWithTheDirectoriesItNeeds) {
  const std::vector<Record> records = {
      {L"main.dll", "MZ main library"},
      {L"empty.bin", ""},
      {L"one_piece.bin", random_bytes(32768, 1)},
      {L"two_pieces.bin", random_bytes(32769, 2)},
      {L"several_windows.bin", random_bytes(300001, 3)},
      {L"lib\\deep\\er\\x.dat", "x"},
      {L"lib\\deep\\y.dat", "yy"},
      {L"lib\\z.dat", "zzz"},
      // Units above 0xFF: both bytes of a name unit count.
      {L"d\u00FCr\\\u4E2D\u6587.txt", "unicode"},
  };
  extract(records);
  for (const Record& r : records) EXPECT_TRUE(on_disk(r.name) == r.data) << narrow(r.name);
}

TEST_F(ExtractTest, ASecondRecordOfTheSameNameReplacesTheFirst) {
  extract({{L"main.dll", "MZ"}, {L"dup.txt", "the first, longer version"}, {L"dup.txt", "2nd"}});
  EXPECT_EQ(on_disk(L"dup.txt"), "2nd");
}

TEST_F(ExtractTest, ANameOf1023UnitsIsAccepted) {
  // Components of at most 255 units, as file systems allow.
  std::wstring name = std::wstring(255, L'a') + L"\\" + std::wstring(255, L'b') + L"\\" +
                      std::wstring(255, L'c') + L"\\" + std::wstring(255, L'd');
  ASSERT_EQ(name.size(), 1023u);
  extract({{name, "long name"}});
  EXPECT_EQ(on_disk(name), "long name");
}

// The probe runs the same loop in a process of its own.
class ExtractProcessTest : public ExtractTest {
 protected:
  ProcessResult run(const std::vector<Record>& records, bool with_end = true) {
    std::string stream = record_stream(records);
    if (!with_end) stream.resize(stream.size() - 2);
    return run_payload_probe(L"extract", wrap_payload(compress_frame(stream)), quote_argument(run_dir_));
  }
  std::string wrote(const std::wstring& name) { return "wrote " + narrow(run_dir_) + "\\" + narrow(name) + "\n"; }
};

TEST_F(ExtractProcessTest, ANameOf1024UnitsEndsTheProcessAtOnce) {
  ProcessResult r = run({{L"first.txt", "kept"}, {std::wstring(1024, L'n'), "never"}});
  EXPECT_EQ(r.exit_code, fail_fast_status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(on_disk(L"first.txt"), "kept");
}

TEST_F(ExtractProcessTest, APathComponentThatIsAFileFailsTheOpenWithTheFullPath) {
  CreateDirectoryW(run_dir_.c_str(), nullptr);
  write_file(run_dir_ + L"\\blocker", "a file, not a directory");
  ProcessResult r = run({{L"first.txt", "kept"}, {L"blocker\\inner.txt", "never"}});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, wrote(L"first.txt"));
  EXPECT_EQ(r.err, "Error, failed to open '" + narrow(run_dir_) + "\\blocker\\inner.txt' for writing.\n");
  EXPECT_EQ(on_disk(L"first.txt"), "kept");
}

// A forged payload must not write to a device: a device name in any
// component, in any letter case, with or without an extension, is refused
// like a file that cannot be opened. Names that merely look alike unpack.
TEST_F(ExtractProcessTest, DeviceNamesAreRefusedWithTheOpenMessage) {
  const struct {
    std::wstring name;
    bool refused;
  } table[] = {
      {L"CON", true},          {L"nul.txt", true},        {L"data\\Aux.dat", true},
      {L"Con .tar.gz", true},  {L"prn\\inner.txt", true}, {L"com1", true},
      {L"LPT9.log", true},     {L"COM\u00B9", true},      {L"lpt\u00B3.x", true},
      {L"CONSOLE.txt", false}, {L"com0", false},          {L"COM10", false},
      {L"lpt", false},         {L"nul_x", false},         {L"auxiliary\\x", false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(narrow(c.name));
    remove_tree(run_dir_);
    ProcessResult r = run({{L"first.txt", "kept"}, {c.name, "data"}});
    if (!c.refused) {
      EXPECT_EQ(r.exit_code, 0u) << r.err;
      EXPECT_EQ(on_disk(c.name), "data");
      continue;
    }
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, wrote(L"first.txt"));
    EXPECT_EQ(r.err, "Error, failed to open '" + narrow(run_dir_) + "\\" + narrow(c.name) +
                         "' for writing.\n");
  }
}

TEST_F(ExtractProcessTest, AStreamWithoutItsEndRecordIsADecodeErrorAfterTheLastFile) {
  ProcessResult r = run({{L"first.txt", "kept"}, {L"last.txt", "also kept"}}, false);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, wrote(L"first.txt") + wrote(L"last.txt") + "Error, couldn't decode attached data.\n");
  EXPECT_EQ(on_disk(L"last.txt"), "also kept");
}

// Damage that makes a record's size lie can put an end record early in the
// stream: reading stops there, before the rest of the frame and its content
// checksum. Finishing the frame checks the checksum, so the run fails instead
// of going on with a short file.
TEST_F(ExtractProcessTest, FinishingTheFrameCatchesAnEarlyEndRecord) {
  // Incompressible, so it travels in raw blocks; three of them, so that the
  // decoder has not reached the checksum when the early end record is read.
  const std::string data = random_bytes(300000, 5);
  FrameSettings settings;
  settings.checksum = true;
  const std::string frame = compress_frame(record_stream({{L"data.bin", data}}), settings);
  const size_t content = block_header_offset(frame, 0) + 3;
  ASSERT_EQ((static_cast<unsigned char>(frame[content - 3]) >> 1) & 3, 0) << "expected a raw block";

  ProcessResult good = run_payload_probe(L"extract", wrap_payload(frame), quote_argument(run_dir_));
  EXPECT_EQ(good.exit_code, 0u);
  EXPECT_EQ(good.out, wrote(L"data.bin") + "finished\n");

  // The name takes 18 bytes; the size that follows now says 16, and the two
  // bytes after those 16 read as an empty name.
  std::string damaged = frame;
  damaged.replace(content + 18, 8, std::string("\x10\0\0\0\0\0\0\0", 8));
  damaged.replace(content + 26 + 16, 2, std::string(2, '\0'));
  ProcessResult r = run_payload_probe(L"extract", wrap_payload(damaged), quote_argument(run_dir_));
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, wrote(L"data.bin") + "Error, couldn't decode attached data.\n");
}

}  // namespace
