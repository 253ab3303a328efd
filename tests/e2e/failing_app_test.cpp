// Applications that fail: a crash, ExitProcess with a code of its own, and a
// child terminated from outside. The parent passes each code on and removes
// the run directory every time.
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"

namespace {

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");

class FailingApp : public ::testing::Test {
 protected:
  // Launchers always run in a scratch current directory: whatever a fault
  // might delete there is nobody's.
  void SetUp() override {
    before_ = run_dirs();
    scratch_ = temp_dir() + L"\\qorvel_failing_app_cwd";
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(run_dirs(), before_) << "a run directory was left behind";
    remove_tree(scratch_);
  }
  ProcessResult run(const std::vector<std::wstring>& args) {
    return run_packed(probe_exe, args, {}, scratch_);
  }

  // Starts the launcher with the probe's "pid-sleep" mode, reads the child's
  // process id from its output, terminates the child with `code` and returns
  // the parent's exit code.
  uint32_t terminate_child_from_outside(uint32_t code) {
    Background parent = start_in_background(probe_exe, {L"pid-sleep", L"60000"}, scratch_);
    EXPECT_NE(parent.process, nullptr) << parent.failure;
    if (!parent.process) return 0;
    DWORD child_id = wait_for_number(parent.output, "pid");
    EXPECT_NE(child_id, 0u) << "the child never said who it is";
    HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child_id);
    EXPECT_NE(child, nullptr);
    if (child) {
      EXPECT_TRUE(TerminateProcess(child, code));
      CloseHandle(child);
    }
    EXPECT_EQ(WaitForSingleObject(parent.process, 60000), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    GetExitCodeProcess(parent.process, &exit_code);
    CloseHandle(parent.process);
    return exit_code;
  }

  std::set<std::wstring> before_;
  std::wstring scratch_;
};

// Only the code is looked at: Wine starts its debugger for the crash, which
// writes its report to the standard output and error the child shares with
// the parent (Windows' error reporting writes nothing there).
TEST_F(FailingApp, AnAccessViolationIsPassedOn) {
  EXPECT_EQ(run({L"crash"}).exit_code, 0xC0000005u);
}

TEST_F(FailingApp, AnExitProcessCodeIsPassedOn) {
  for (uint32_t code : {0u, 3u, 1234567u, 0xC0000409u, 0xFFFFFFFEu}) {
    ProcessResult r = run({L"exit-process", std::to_wstring(code)});
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(FailingApp, AChildTerminatedFromOutsideGivesItsCode) {
  EXPECT_EQ(terminate_child_from_outside(0xC0DE0042u), 0xC0DE0042u);
}

// Many failing runs in a row leave nothing behind (TearDown checks). The
// count comes from QORVEL_FAILING_RUNS (default 100: about 40 s under Wine
// with a persistent wineserver); each run is a crash, an ExitProcess or a
// termination from outside, in turn.
TEST_F(FailingApp, ManyFailingRunsLeaveNothingBehind) {
  const char* configured = std::getenv("QORVEL_FAILING_RUNS");
  int runs = configured ? std::atoi(configured) : 100;
  for (int i = 0; i < runs; ++i) {
    if (i % 3 == 2) {
      ASSERT_EQ(terminate_child_from_outside(91u), 91u) << "run " << i;
      continue;
    }
    ProcessResult r = i % 3 ? run({L"exit-process", L"77"}) : run({L"crash"});
    // A crash's output is Wine's debugger report; a launcher's failure is
    // one line.
    ASSERT_EQ(r.exit_code, i % 3 ? 77u : 0xC0000005u)
        << "run " << i << ": " << r.out.substr(0, 300) << r.err.substr(0, 300);
  }
}

}  // namespace
