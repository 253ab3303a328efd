// Extraction of records into files below a run directory: in process for
// the runs that succeed, in the probe for those that end the process. Every
// case runs both ways: record by record in order, and overlapped (decoding
// on one thread, files written by workers), which must give the same files
// and the same reports.
#include <gtest/gtest.h>
#include <windows.h>
#include "launcher/entry/run_state.h"
#include "launcher/payload/extract.h"
#include "launcher/payload/overlapped_extract.h"
#include "launcher/payload/stream.h"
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

enum class Mode { in_order, overlapped };

// A run directory that does not exist yet, below a fresh temporary one.
class ExtractTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    base_ = fresh_temp_dir(L"extract");
    run_dir_ = base_ + L"\\run";
  }
  void TearDown() override { remove_tree(base_); }

  // The parent's record loop over a payload of these records.
  void extract(const std::vector<Record>& records, void (*on_spare_processor)() = nullptr,
               void (*on_main_library)() = nullptr) {
    std::string payload = wrap_payload(compress_frame(record_stream(records)));
    wcscpy(run_state.run_dir, run_dir_.c_str());
    // As at a launcher's start: the first record is yet to name the main library.
    run_state.main_library_path[0] = L'\0';
    open_stream(&run_state.stream, payload);
    if (GetParam() == Mode::overlapped)
      extract_overlapped(&run_state.stream, on_main_library, on_spare_processor);
    while (GetParam() == Mode::in_order && read_record_name(&run_state.stream)) {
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

TEST_P(ExtractTest, EveryRecordBecomesAFileWithTheDirectoriesItNeeds) {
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

// Many more bytes than the overlapped extraction keeps in flight, in files
// of mixed sizes written in no fixed order: each file keeps its own bytes
// however the memory of one piece comes back for another.
TEST_P(ExtractTest, ManyFilesOfMixedSizesKeepTheirContents) {
  const size_t sizes[] = {0, 1, 100, 4000, 70000, 131072, 131073, 300001, 2500};
  std::vector<Record> records = {{L"main.dll", "MZ"}};
  for (int i = 0; i < 240; ++i) {
    const std::wstring dir = L"d" + std::to_wstring(i % 7) + L"\\";
    records.push_back({dir + L"f" + std::to_wstring(i) + L".bin",
                       random_bytes(sizes[i % (sizeof sizes / sizeof sizes[0])], 100 + i)});
  }
  extract(records);
  for (const Record& r : records) EXPECT_TRUE(on_disk(r.name) == r.data) << narrow(r.name);
}

// More records than may be in flight at once, each waiting for the system
// to open and close it: a record goes to a worker only once an earlier one
// has given up its place.
TEST_P(ExtractTest, MoreSmallFilesThanFitInFlightKeepTheirContents) {
  std::vector<Record> records = {{L"main.dll", "MZ"}};
  for (int i = 0; i < 1000; ++i) {
    records.push_back({L"d" + std::to_wstring(i % 10) + L"\\f" + std::to_wstring(i) + L".txt",
                       random_bytes(i % 200, 5000 + i)});
  }
  extract(records);
  for (const Record& r : records) EXPECT_TRUE(on_disk(r.name) == r.data) << narrow(r.name);
}

LONG spare_processor_calls;
DWORD spare_processor_thread;
void count_spare_processor_call() {
  InterlockedIncrement(&spare_processor_calls);
  spare_processor_thread = GetCurrentThreadId();
}
void pause_decoding() { Sleep(100); }

// The hook that takes work off the unpacking's processors runs exactly
// once: on a worker that waits for the decoder, or else once the decoding
// is done.
TEST_P(ExtractTest, TheSpareProcessorHookRunsOnce) {
  if (GetParam() == Mode::in_order) GTEST_SKIP() << "a hook of the overlapped extraction";
  for (const bool decoder_pauses : {true, false}) {
    SCOPED_TRACE(decoder_pauses ? "the decoder pauses" : "the decoder goes on");
    std::vector<Record> records = {{L"main.dll", "MZ"}};
    for (int i = 0; i < 300; ++i)
      records.push_back({L"f" + std::to_wstring(i), random_bytes(i * 997 % 150000, 7000 + i)});
    run_dir_ = base_ + (decoder_pauses ? L"\\paused" : L"\\run");
    spare_processor_calls = 0;
    spare_processor_thread = 0;
    extract(records, count_spare_processor_call, decoder_pauses ? pause_decoding : nullptr);
    EXPECT_EQ(spare_processor_calls, 1);
    if (decoder_pauses) EXPECT_NE(spare_processor_thread, GetCurrentThreadId());
    for (const Record& r : records) EXPECT_TRUE(on_disk(r.name) == r.data) << narrow(r.name);
  }
}

// Also when the file system takes two spellings for one name: the later
// record's data is what stays, however the writing overlaps.
TEST_P(ExtractTest, ASecondRecordOfTheSameNameReplacesTheFirst) {
  const struct {
    const wchar_t* first;
    const wchar_t* second;
  } table[] = {{L"dup.txt", L"dup.txt"}, {L"Dup.txt", L"dUP.TXT"}, {L"d\\x.txt", L"D\\X.txt"}};
  int index = 0;
  for (const auto& c : table) {
    SCOPED_TRACE(narrow(c.first) + " then " + narrow(c.second));
    // A directory of its own for each: the list of known directories keeps
    // one that was removed.
    run_dir_ = base_ + L"\\run" + std::to_wstring(index++);
    extract({{L"main.dll", "MZ"}, {c.first, random_bytes(400000, 7)}, {c.second, "2nd"}});
    EXPECT_EQ(on_disk(c.second), "2nd");
  }
}

TEST_P(ExtractTest, ANameOf1023UnitsIsAccepted) {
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
    return run_payload_probe(scenario(), wrap_payload(compress_frame(stream)), quote_argument(run_dir_));
  }
  const wchar_t* scenario() { return GetParam() == Mode::overlapped ? L"extract-overlapped" : L"extract"; }
  // The overlapped loop reports no file of its own.
  std::string wrote(const std::wstring& name) {
    if (GetParam() == Mode::overlapped) return "";
    return "wrote " + narrow(run_dir_) + "\\" + narrow(name) + "\n";
  }
};

TEST_P(ExtractProcessTest, ANameOf1024UnitsEndsTheProcessAtOnce) {
  ProcessResult r = run({{L"first.txt", "kept"}, {std::wstring(1024, L'n'), "never"}});
  EXPECT_EQ(r.exit_code, fail_fast_status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(on_disk(L"first.txt"), "kept");
}

// The file in the way is there before the run, or an earlier record (which
// must be on disk before the later record's directories are made).
TEST_P(ExtractProcessTest, APathComponentThatIsAFileFailsTheOpenWithTheFullPath) {
  for (bool blocker_is_a_record : {false, true}) {
    SCOPED_TRACE(blocker_is_a_record ? "blocker is a record" : "blocker was there");
    remove_tree(run_dir_);
    std::vector<Record> records = {{L"first.txt", "kept"}};
    if (blocker_is_a_record) {
      records.push_back({L"blocker", random_bytes(300000, 8)});
    } else {
      CreateDirectoryW(run_dir_.c_str(), nullptr);
      write_file(run_dir_ + L"\\blocker", "a file, not a directory");
    }
    records.push_back({L"blocker\\inner.txt", "never"});
    ProcessResult r = run(records);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, wrote(L"first.txt") + (blocker_is_a_record ? wrote(L"blocker") : ""));
    EXPECT_EQ(r.err, "Error, failed to open '" + narrow(run_dir_) + "\\blocker\\inner.txt' for writing.\n");
    EXPECT_EQ(on_disk(L"first.txt"), "kept");
  }
}

// A forged payload must not write to a device: a device name in any
// component, in any letter case, with or without an extension, is refused
// like a file that cannot be opened. Names that merely look alike unpack.
TEST_P(ExtractProcessTest, DeviceNamesAreRefusedWithTheOpenMessage) {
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

// Two records whose names lead to one file in a way the ordering rule does
// not foresee (here a hard link left in the directory) may be written at
// the same time. Each file is opened without write sharing, so the second
// open fails with the open report instead of interleaving the writes.
TEST_P(ExtractProcessTest, TwoNamesOfOneFileWrittenTogetherFailTheOpen) {
  if (GetParam() == Mode::in_order) GTEST_SKIP() << "in order, one file is closed before the next opens";
  CreateDirectoryW(run_dir_.c_str(), nullptr);
  write_file(run_dir_ + L"\\real.bin", "");
  ASSERT_TRUE(CreateHardLinkW((run_dir_ + L"\\alias.bin").c_str(),
                              (run_dir_ + L"\\real.bin").c_str(), nullptr));
  // Large enough that the first is still open when the second is opened.
  ProcessResult r = run({{L"real.bin", std::string(8 << 20, 'r')},
                         {L"alias.bin", std::string(8 << 20, 'a')}});
  EXPECT_EQ(r.exit_code, 2u) << r.out;
  EXPECT_TRUE(r.err == "Error, failed to open '" + narrow(run_dir_) + "\\alias.bin' for writing.\n" ||
              r.err == "Error, failed to open '" + narrow(run_dir_) + "\\real.bin' for writing.\n")
      << r.err;
}

TEST_P(ExtractProcessTest, AStreamWithoutItsEndRecordIsADecodeErrorAfterTheLastFile) {
  ProcessResult r = run({{L"first.txt", "kept"}, {L"last.txt", "also kept"}}, false);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, wrote(L"first.txt") + wrote(L"last.txt") + "Error, couldn't decode attached data.\n");
  EXPECT_EQ(on_disk(L"last.txt"), "also kept");
}

// Damage that makes a record's size lie can put an end record early in the
// stream: reading stops there, before the rest of the frame and its content
// checksum. Finishing the frame checks the checksum, so the run fails instead
// of going on with a short file.
TEST_P(ExtractProcessTest, FinishingTheFrameCatchesAnEarlyEndRecord) {
  // Incompressible, so it travels in raw blocks; three of them, so that the
  // decoder has not reached the checksum when the early end record is read.
  const std::string data = random_bytes(300000, 5);
  FrameSettings settings;
  settings.checksum = true;
  const std::string frame = compress_frame(record_stream({{L"data.bin", data}}), settings);
  const size_t content = block_header_offset(frame, 0) + 3;
  ASSERT_EQ((static_cast<unsigned char>(frame[content - 3]) >> 1) & 3, 0) << "expected a raw block";

  ProcessResult good = run_payload_probe(scenario(), wrap_payload(frame), quote_argument(run_dir_));
  EXPECT_EQ(good.exit_code, 0u);
  EXPECT_EQ(good.out, wrote(L"data.bin") + "finished\n");

  // The name takes 18 bytes; the size that follows now says 16, and the two
  // bytes after those 16 read as an empty name.
  std::string damaged = frame;
  damaged.replace(content + 18, 8, std::string("\x10\0\0\0\0\0\0\0", 8));
  damaged.replace(content + 26 + 16, 2, std::string(2, '\0'));
  ProcessResult r = run_payload_probe(scenario(), wrap_payload(damaged), quote_argument(run_dir_));
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, wrote(L"data.bin") + "Error, couldn't decode attached data.\n");
}

// A frame whose record stream holds a file of `zero_blocks` blocks of
// zeros, one run-length block each, so that the payload stays small.
std::string frame_with_a_file_of_zeros(const std::wstring& name, uint32_t zero_blocks) {
  constexpr uint32_t block = 131072;
  auto block_header = [](uint32_t size, int type, bool last) {
    const uint32_t header = size << 3 | type << 1 | (last ? 1 : 0);
    return std::string{static_cast<char>(header), static_cast<char>(header >> 8),
                       static_cast<char>(header >> 16)};
  };
  const std::string head = record_bytes(L"main.dll", "MZ") +
                           record_bytes(name, "").substr(0, 2 * name.size() + 2);
  std::string size(8, '\0');
  const uint64_t bytes = uint64_t{zero_blocks} * block;
  for (int i = 0; i < 8; ++i) size[i] = static_cast<char>(bytes >> (8 * i));
  // Magic; no content size, no checksum; a window of 128 KiB.
  std::string frame = std::string("\x28\xB5\x2F\xFD\x00\x38", 6);
  frame += block_header(static_cast<uint32_t>(head.size() + 8), 0, false) + head + size;
  for (uint32_t i = 0; i < zero_blocks; ++i) frame += block_header(block, 1, false) + '\0';
  return frame + block_header(2, 0, true) + end_record();
}

// Ctrl+C while a worker writes a long file: the clean-up stops the workers
// (the file's handle closed) before it removes anything, so the directory
// goes and nothing is made again behind the removal.
TEST(OverlappedExtractStop, ACtrlCWhileAFileIsWrittenLeavesNothing) {
  const std::wstring base = fresh_temp_dir(L"extract-stop");
  const std::wstring run_dir = base + L"\\run";
  // 8 GiB of zeros: far more than can be written before the removal's
  // attempts are over.
  const std::string payload = wrap_payload(frame_with_a_file_of_zeros(L"zeros.bin", 65536));
  ProcessResult r = run_payload_probe(
      L"stop-during-extract", payload,
      quote_argument(run_dir) + L" " + quote_argument(run_dir + L"\\zeros.bin"));
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "gone\n");
  EXPECT_EQ(r.err, "");
  remove_tree(base);
}

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::overlapped ? "overlapped" : "in_order";
}
INSTANTIATE_TEST_SUITE_P(BothWays, ExtractTest,
                         ::testing::Values(Mode::in_order, Mode::overlapped), mode_name);
INSTANTIATE_TEST_SUITE_P(BothWays, ExtractProcessTest,
                         ::testing::Values(Mode::in_order, Mode::overlapped), mode_name);

}  // namespace
