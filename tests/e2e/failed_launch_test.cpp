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

// A program whose manifest asks for administrator rights, started by a
// launcher that runs without them: Windows refuses to create it (error 740),
// which Wine never does, as it runs everything elevated; the launchers here
// link a process creation that refuses so (tests/fixtures/apps/
// elevation_required.cpp). The report names what was refused and the fix,
// in one line, and the run leaves nothing behind.
TEST_F(FailedLaunch, AProgramThatNeedsElevationIsNamedWithTheFix) {
  const std::string fix =
      "' needs administrator rights and this launcher runs without them: build it with "
      "--uac-level requireAdministrator (or highestAvailable).\n";
  struct Case {
    const wchar_t* exe;
    std::string refused_prefix;  // the start of the path the line names
    std::string refused_end;     // and its end
  };
  const std::wstring child = beside(L"probe_app_elevation_required_onefile.exe");
  const Case cases[] = {
      // The packed program, in the run directory.
      {L"console_program_elevation_required_onefile.exe", narrow(temp_dir()) + "\\onefile_",
       "\\console_program.exe"},
      // A main library's child: the launcher itself.
      {L"probe_app_elevation_required_onefile.exe", narrow(child), narrow(child)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    const ProcessResult r = run_packed(beside(c.exe), {L"exit", L"0"});
    EXPECT_EQ(r.exit_code, 2u) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string start = "Error, '" + c.refused_prefix;
    const std::string end = c.refused_end + fix;
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(run_dirs(), before_);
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
