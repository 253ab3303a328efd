// The application's process ends with its launcher, also when the launcher
// is ended from outside; what the application started itself runs on, and
// a build with --no-end-with-launcher lets the application run on as well.
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"

namespace {

class Job : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = run_dirs();
    scratch_ = temp_dir() + L"\\qorvel_job_test";
    remove_tree(scratch_);
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  void TearDown() override {
    for (HANDLE process : started_) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
    // A launcher ended from outside leaves its run directory (a later start
    // sweeps it); these go at once.
    for (const std::wstring& name : run_dirs())
      if (!before_.count(name)) remove_tree(temp_dir() + L"\\" + name);
    remove_tree(scratch_);
  }
  // A handle to the process of that id that TearDown ends, if still needed.
  HANDLE watch(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (process) started_.push_back(process);
    return process;
  }
  // Starts `exe` in the background with the probe's arguments, waits until
  // the application has said its process id and returns a handle to it;
  // the parent's handle goes to *parent.
  HANDLE start_app(const std::wstring& exe, const std::vector<std::wstring>& args,
                   Background* parent) {
    *parent = start_in_background(beside(exe), args, scratch_);
    if (!parent->process) return nullptr;
    started_.push_back(parent->process);
    DWORD id = wait_for_number(parent->output, "pid");
    return id ? watch(id) : nullptr;
  }

  std::set<std::wstring> before_;
  std::wstring scratch_;
  std::vector<HANDLE> started_;
};

TEST_F(Job, AnApplicationEndsWithItsLauncherAndWhatItStartedRunsOn) {
  std::wstring held = scratch_ + L"\\held.txt";
  CloseHandle(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  Background parent;
  HANDLE app = start_app(L"probe_app_onefile.exe",
                         {L"start-helper", L"60000", beside(L"holder.exe"), held, L"60000",
                          scratch_ + L"\\helper.flag"},
                         &parent);
  ASSERT_NE(app, nullptr);
  DWORD helper_id = wait_for_number(parent.output, "helper");
  ASSERT_NE(helper_id, 0u);
  HANDLE helper = watch(helper_id);
  ASSERT_NE(helper, nullptr);

  ASSERT_TRUE(TerminateProcess(parent.process, 1));
  EXPECT_EQ(WaitForSingleObject(app, 1000), WAIT_OBJECT_0) << "the application outlived its launcher";
  EXPECT_EQ(WaitForSingleObject(helper, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a process the application started was ended with it";
}

TEST_F(Job, WithTheSettingOffTheApplicationRunsOn) {
  Background parent;
  HANDLE app = start_app(L"probe_app_detached_onefile.exe", {L"pid-sleep", L"60000"}, &parent);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(TerminateProcess(parent.process, 1));
  EXPECT_EQ(WaitForSingleObject(parent.process, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(app, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The child runs in a job now: the exit codes, outputs and clean-up of
// ordinary runs are as they were, run after run.
TEST_F(Job, FiftyNormalRunsInARowAreUnchanged) {
  for (int i = 0; i < 50; ++i) {
    ProcessResult r = run_packed(beside(L"probe_app_onefile.exe"), {L"return", std::to_wstring(i)});
    ASSERT_EQ(r.exit_code, static_cast<uint32_t>(i)) << r.err;
    ASSERT_EQ(r.out + r.err, "") << "run " << i;
  }
  EXPECT_EQ(run_dirs(), before_);
}

}  // namespace
