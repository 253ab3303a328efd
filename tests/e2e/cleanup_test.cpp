// Removal of the run directory: files held open by another process, and the
// console control handler with real children.
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"
#include "launcher/entry/run_state.h"
#include "launcher/rundir/cleanup.h"

namespace {

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");
const std::wstring holder_exe = beside(L"holder.exe");

TEST(HeldFiles, AFileHeldForASecondIsRemovedByALaterAttempt) {
  auto before = run_dirs();
  ProcessResult r = run_packed(probe_exe, {L"hold", holder_exe, L"one\\sibling.txt", L"1000"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(run_dirs(), before);
}

TEST(HeldFiles, AFileHeldLongerStaysAndTheExitCodeIsStillTheChilds) {
  auto before = run_dirs();
  ProcessResult r = run_packed(probe_exe, {L"hold", holder_exe, L"one\\sibling.txt", L"8000"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto after = run_dirs();
  ASSERT_EQ(after.size(), before.size() + 1) << "the held run directory should stay";
  for (const std::wstring& name : after) {
    if (before.count(name)) continue;
    // Let the holder finish, then tidy up.
    Sleep(8000);
    remove_tree(temp_dir() + L"\\" + name);
  }
  EXPECT_EQ(run_dirs(), before);
}

// Wine cannot deliver a console control event to a GUI-subsystem process
// started without a console, so these tests call the registered handler
// directly, on this thread, with a real child process and a real directory.
class ConsoleHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir() + L"\\qorvel_handler_test";
    CreateDirectoryW(dir_.c_str(), nullptr);
    CreateDirectoryW((dir_ + L"\\sub").c_str(), nullptr);
    HANDLE f = CreateFileW((dir_ + L"\\sub\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    wcscpy(run_state.run_dir, dir_.c_str());
    run_state.cleanup_armed = 1;
  }
  void TearDown() override {
    run_state.cleanup_armed = 0;
    run_state.child_process = nullptr;
    remove_tree(dir_);
    if (observer_) {
      TerminateProcess(observer_, 0);
      CloseHandle(observer_);
    }
  }
  // Starts a child (the holder, which sleeps for `ms` or ends at once when
  // told to open a missing file) and gives the handler its handle, keeping
  // a second handle to observe it.
  void start_child(bool sleeps) {
    std::wstring line = quote_argument(holder_exe) + L" " +
                        (sleeps ? quote_argument(dir_ + L"\\sub\\file.txt") + L" 60000 " +
                                      quote_argument(dir_ + L"\\flag")
                                : std::wstring(L"missing 0 nowhere"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(info.hThread);
    if (sleeps) {
      while (GetFileAttributesW((dir_ + L"\\flag").c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    }
    HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, info.hProcess, self, &observer_, 0, FALSE, DUPLICATE_SAME_ACCESS);
    run_state.child_process = info.hProcess;
  }
  bool dir_exists() { return GetFileAttributesW(dir_.c_str()) != INVALID_FILE_ATTRIBUTES; }

  std::wstring dir_;
  HANDLE observer_ = nullptr;
};

TEST_F(ConsoleHandler, EachStopEventRemovesTheDirectoryAndIsPassedOn) {
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                      CTRL_SHUTDOWN_EVENT}) {
    SetUp();
    start_child(false);
    EXPECT_FALSE(console_ctrl_handler(event)) << event;
    EXPECT_FALSE(dir_exists()) << event;
    EXPECT_EQ(run_state.child_process, nullptr) << "the handler took and closed its handle";
    DWORD code = 0;
    GetExitCodeProcess(observer_, &code);
    EXPECT_EQ(code, 2u) << "a child that ended by itself is not terminated";
    CloseHandle(observer_);
    observer_ = nullptr;
  }
}

TEST_F(ConsoleHandler, AChildThatIgnoresTheEventIsTerminatedAfterFiveSeconds) {
  start_child(true);
  ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(console_ctrl_handler(CTRL_C_EVENT));
  ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_GE(elapsed, 4500u) << "the child gets its grace period first";
  DWORD code = 1234;
  ASSERT_EQ(WaitForSingleObject(observer_, 5000), WAIT_OBJECT_0);
  GetExitCodeProcess(observer_, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(dir_exists());
}

TEST_F(ConsoleHandler, OtherEventsAndUnarmedCleanupRemoveNothing) {
  for (DWORD event : {3u, 4u, 7u, 100u}) EXPECT_FALSE(console_ctrl_handler(event));
  EXPECT_TRUE(dir_exists());
  run_state.cleanup_armed = 0;
  EXPECT_FALSE(console_ctrl_handler(CTRL_C_EVENT));
  EXPECT_TRUE(dir_exists());
}

}  // namespace
