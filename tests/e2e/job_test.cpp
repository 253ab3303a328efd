// The application's process ends with its launcher, also when the launcher
// is ended from outside; what the application started itself runs on, and
// a build with --no-end-with-launcher lets the application run on as well.
#include <gtest/gtest.h>
#include <windows.h>
#include "background_runs.h"

namespace {

class Job : public BackgroundRuns {
 protected:
  Job() : BackgroundRuns(L"qorvel_job_test") {}
};

// Rows: the launcher as built, which creates the child inside its job, and
// one linked to find the job attribute refused, as Windows 7 and 8 do, which
// puts the child in right after its creation
// (tests/fixtures/launcher/job_attribute_refused.cpp).
TEST_F(Job, AnApplicationEndsWithItsLauncherAndWhatItStartedRunsOn) {
  for (const wchar_t* exe :
       {L"probe_app_onefile.exe", L"pattern_app_job_attribute_refused_onefile.exe"}) {
    SCOPED_TRACE(narrow(exe));
    std::wstring held = scratch_ + L"\\held.txt";
    CloseHandle(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Background parent;
    HANDLE app = start_app(exe,
                           {L"start-helper", L"60000", beside(L"holder.exe"), held, L"60000",
                            scratch_ + L"\\helper.flag"},
                           &parent);
    ASSERT_NE(app, nullptr);
    DWORD helper_id = wait_for_number(parent.output, "helper");
    ASSERT_NE(helper_id, 0u);
    HANDLE helper = watch(helper_id);
    ASSERT_NE(helper, nullptr);

    ASSERT_TRUE(TerminateProcess(parent.process, 1));
    EXPECT_EQ(WaitForSingleObject(app, 1000), WAIT_OBJECT_0)
        << "the application outlived its launcher";
    EXPECT_EQ(WaitForSingleObject(helper, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "a process the application started was ended with it";
    TerminateProcess(helper, 0);
    WaitForSingleObject(helper, 5000);
  }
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
