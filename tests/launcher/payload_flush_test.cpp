// Extraction for a directory that must survive a power cut: the first
// record's file (the main library) is flushed once its last byte is
// written, before it is closed; once the application has mapped it, it
// could no longer be opened to flush it. The other files are left to the
// work after the run. Under Wine a
// flush cannot be seen on the disk, so this program links a stand-in for
// flush_file (launcher/payload/flush_file.h) that records each call: the
// file's name and the size it has at that moment. A program of its own,
// since the flushing stays switched on once switched on.
#include <gtest/gtest.h>
#include <windows.h>
#include <map>
#include <mutex>
#include "launcher/entry/run_state.h"
#include "launcher/payload/flush_file.h"
#include "launcher/payload/overlapped_extract.h"
#include "launcher/payload/stream.h"
#include "payload_test_support.h"

namespace {

std::mutex flushed_lock;
std::map<std::wstring, std::vector<uint64_t>> flushed;  // name: sizes seen

}  // namespace

bool flush_file(HANDLE file) {
  wchar_t path[4096];
  const DWORD length = GetFinalPathNameByHandleW(file, path, 4096, FILE_NAME_NORMALIZED);
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L'\\') + 1);
  std::lock_guard<std::mutex> hold(flushed_lock);
  flushed[name].push_back(static_cast<uint64_t>(size.QuadPart));
  return true;
}

namespace {

class FlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fresh_temp_dir(L"flush");
    flushed.clear();
  }
  void TearDown() override { remove_tree(base_); }

  // Files of one, several and no pieces, from a payload of 61 records, the
  // main library first; another image among the rest.
  std::map<std::wstring, std::string> extract() {
    std::map<std::wstring, std::string> files = {{L"main.dll", "MZ"}, {L"empty.bin", ""},
                                                 {L"module.node", "MZ" + random_bytes(300001, 5)}};
    for (int i = 0; i < 58; ++i)
      files[L"f" + std::to_wstring(i) + L".bin"] = random_bytes(i % 3 ? 100 + i : 300001, 7 + i);
    std::string stream = record_bytes(L"main.dll", files[L"main.dll"]);
    for (const auto& [name, data] : files)
      if (name != L"main.dll") stream += record_bytes(name, data);
    std::string payload = wrap_payload(compress_frame(stream + end_record()));
    wcscpy(run_state.run_dir, (base_ + L"\\run").c_str());
    run_state.main_library_path[0] = L'\0';
    open_stream(&run_state.stream, payload);
    extract_overlapped(&run_state.stream);
    payload_close(&run_state.stream);
    return files;
  }

  std::wstring base_;
};

// Declared first, so it runs before the flushing is switched on: a fresh
// run's files are closed without a flush, as before.
TEST_F(FlushTest, AFreshRunFlushesNothing) {
  extract();
  EXPECT_TRUE(flushed.empty());
}

TEST_F(FlushTest, TheMainFileIsFlushedOnceWhenCompleteBeforeItIsClosed) {
  flush_extracted_main_file();
  const auto files = extract();
  // One flush, of the whole file: a flush before the last write would leave
  // that write to the cache. Nothing else.
  EXPECT_EQ(flushed[L"main.dll"], std::vector<uint64_t>{files.at(L"main.dll").size()});
  EXPECT_EQ(flushed.size(), 1u);
}

}  // namespace
