// Limits met at start-up that must end with a report, not a crash and not a
// run in the wrong place: a temporary-files folder that does not fit, and a
// child command line longer than the system accepts.
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"

namespace {

constexpr uint32_t fail_fast_status = 0xC0000409;

// Run directories at the root of a drive.
std::set<std::wstring> root_run_dirs(const std::wstring& drive) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((drive + L"\\onefile_*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.insert(entry.cFileName);
  while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

class LaunchLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = temp_dir() + L"\\qorvel_launch_limits";
    remove_tree(scratch_);
    CreateDirectoryW(scratch_.c_str(), nullptr);
    drive_ = scratch_.substr(0, 2);
    before_ = run_dirs();
    root_before_ = root_run_dirs(drive_);
  }
  void TearDown() override {
    // A failed parent leaves its run directory by design; only what this
    // test made goes.
    for (const std::wstring& name : run_dirs())
      if (!before_.count(name)) remove_tree(temp_dir() + L"\\" + name);
    for (const std::wstring& name : root_run_dirs(drive_))
      if (!root_before_.count(name)) remove_tree(drive_ + L"\\" + name);
    remove_tree(scratch_);
  }
  std::wstring scratch_, drive_;
  std::set<std::wstring> before_, root_before_;
};

// GetTempPathW hands back nothing when the folder does not fit the room
// left in the path buffer. The run directory must then not be made at the
// root of the current drive.
TEST_F(LaunchLimits, ATemporaryFolderThatDoesNotFitGivesThePathTemplateReport) {
  std::wstring temp = drive_ + L"\\" + std::wstring(4100, L'a');
  ProcessResult r = run_packed(beside(L"probe_app_onefile.exe"), {L"return", L"7"},
                               {{L"TMP", temp}, {L"TEMP", temp}}, scratch_);
  EXPECT_EQ(r.exit_code, fail_fast_status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\n");
  EXPECT_EQ(root_run_dirs(drive_), root_before_) << "a run directory at the root of the drive";
}

// The parent is started by its bare name (found beside this test program),
// with a line just inside the system's limit; the child's line carries the
// full module path in its place and no longer fits.
TEST_F(LaunchLimits, AChildCommandLineOverTheLimitGivesTheLaunchReport) {
  std::wstring head = L"probe_app_onefile.exe return 7 ";
  std::wstring line = head + std::wstring(32766 - head.size(), L'x');
  ProcessResult r = run_program(line, {}, 120000, scratch_);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  const std::string start = "Error, couldn't launch child ([Error 206] ";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

}  // namespace
