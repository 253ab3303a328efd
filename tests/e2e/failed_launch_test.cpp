// A launch that fails after it has begun to unpack: the report and the exit
// code are those of the failure, and nothing of the run is left behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
#include "e2e_support.h"

namespace {

constexpr char decode_error[] = "Error, couldn't decode attached data.\n";

class FailedLaunch : public ::testing::Test {
 protected:
  void SetUp() override { before_ = run_dirs(); }
  void TearDown() override {
    auto after = run_dirs();
    EXPECT_EQ(after, before_) << "a failed run left its run directory";
    for (const std::wstring& name : after)
      if (!before_.count(name)) remove_tree(temp_dir() + L"\\" + name);
  }
  std::set<std::wstring> before_;
};

// The frame cut in half breaks off inside a file that is being written,
// whose handle would keep the directory; the wrong checksum is found only
// once every file is on disk.
TEST_F(FailedLaunch, ADamagedPayloadGivesTheDecodeReportAndLeavesNothing) {
  for (const wchar_t* exe : {L"cut_payload_onefile.exe", L"bad_checksum_onefile.exe"}) {
    ProcessResult r = run_packed(beside(exe), {L"print-args"});
    EXPECT_EQ(r.exit_code, 2u) << narrow(exe);
    EXPECT_EQ(r.out, decode_error) << narrow(exe);
    EXPECT_EQ(r.err, "") << narrow(exe);
    EXPECT_EQ(run_dirs(), before_) << narrow(exe);
  }
}

// An early record whose file cannot be opened (a name too long for any file
// system) and, after it, a record stream that breaks off: writing the
// records in order meets the open first, so its report must win on every
// run, however far the decoding got ahead of the writing.
TEST_F(FailedLaunch, TheEarliestFailureInRecordOrderIsReportedOnEveryRun) {
  const std::string name_and_end = "\\" + std::string(300, 'x') + ".txt' for writing.\n";
  for (int run = 0; run < 20; ++run) {
    ProcessResult r = run_packed(beside(L"ordered_failure_onefile.exe"), {L"print-args"});
    ASSERT_EQ(r.exit_code, 2u) << "run " << run << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << "run " << run;
    EXPECT_EQ(r.err.rfind("Error, failed to open '", 0), 0u) << "run " << run << ": " << r.err;
    ASSERT_GE(r.err.size(), name_and_end.size()) << "run " << run << ": " << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - name_and_end.size()), name_and_end) << "run " << run;
    EXPECT_EQ(run_dirs(), before_) << "run " << run;
  }
}

// A full disk, played by a file-size limit that the CTest entry
// e2e_write_failure puts on the Linux side (and names in
// QORVEL_FILE_SIZE_LIMIT): Wine's writes past it fail. The other entries run
// without the limit, so the test skips there.
TEST_F(FailedLaunch, AWriteThatFailsGivesTheUnpackReportAndLeavesNothing) {
  if (!std::getenv("QORVEL_FILE_SIZE_LIMIT")) GTEST_SKIP() << "no file-size limit set";
  ProcessResult r = run_packed(beside(L"probe_app_onefile.exe"), {L"print-args"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error, couldn't unpack file to target path. ([Error ", 0), 0u) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

}  // namespace
