// Applications that fail: a crash, ExitProcess with a code of its own, and a
// child terminated from outside. The parent passes each code on and removes
// the run directory every time.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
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
    std::wstring out_path = scratch_ + L"\\pid.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION parent = {};
    std::wstring line = quote_argument(probe_exe) + L" pid-sleep 60000";
    bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  scratch_.c_str(), &startup, &parent);
    DWORD error = started ? 0 : GetLastError();
    CloseHandle(out);
    EXPECT_TRUE(started) << "CreateProcessW failed with error " << error << "; output file "
                         << (out == INVALID_HANDLE_VALUE ? "not opened" : "open")
                         << "; current directory "
                         << (GetFileAttributesW(scratch_.c_str()) == INVALID_FILE_ATTRIBUTES
                                 ? "missing"
                                 : "present");
    if (!started) return 0;
    CloseHandle(parent.hThread);
    DWORD child_id = 0;
    for (int i = 0; i < 3000 && !child_id; ++i) {
      Sleep(10);
      std::string text = read_text_file(out_path);
      size_t at = text.find("pid=");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        child_id = std::strtoul(text.c_str() + at + 4, nullptr, 10);
    }
    EXPECT_NE(child_id, 0u) << "the child never said who it is";
    HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child_id);
    EXPECT_NE(child, nullptr);
    if (child) {
      EXPECT_TRUE(TerminateProcess(child, code));
      CloseHandle(child);
    }
    EXPECT_EQ(WaitForSingleObject(parent.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exit_code = 0;
    GetExitCodeProcess(parent.hProcess, &exit_code);
    CloseHandle(parent.hProcess);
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
