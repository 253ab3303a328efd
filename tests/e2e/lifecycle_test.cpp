// A run's processes and files over its whole life: the application starts
// only once every file is whole, and a launcher ended from outside at any
// moment takes every process of its run with it.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
#include <random>
#include "background_runs.h"

namespace {

const std::wstring pattern_exe_name = L"pattern_app_onefile.exe";

class Lifecycle : public BackgroundRuns {
 protected:
  Lifecycle() : BackgroundRuns(L"qorvel_lifecycle_test") {}
};

// The files' last record is the largest: a child let run as soon as the
// decoding ends, before the writers have closed it, finds it short or
// partly zero. The window is a few milliseconds: such a launcher was caught
// within 2 to 8 runs here.
TEST_F(Lifecycle, TheApplicationFindsEveryFileWholeAtEntry) {
  for (int run = 0; run < 20; ++run) {
    ProcessResult r = run_packed(beside(pattern_exe_name), {L"check-files"});
    ASSERT_EQ(r.exit_code, 0u) << "run " << run << ": " << r.out << r.err;
    ASSERT_EQ(r.out, "checked=7\n") << "run " << run;
  }
  EXPECT_EQ(run_dirs(), before_);
}

// Ids of the running processes of that executable name.
std::vector<DWORD> processes_named(const std::wstring& name) {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name.c_str()) == 0 && is_running(entry.th32ProcessID))
      ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

DWORD WINAPI read_to_end(void* pipe) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
  }
  return 0;
}

// Ended from outside at a random moment of its start (mostly while it
// unpacks 160 MiB, which takes about a second here), a launcher leaves no
// process of its run behind: nothing suspended, nothing waiting for files
// that never come, and so nothing holding the standard output that a
// caller reads through a pipe.
// NOTE: under Wine 8 a process ended inside CreateProcessW can leave the
// new process half made: it never runs a single instruction of its own, yet
// holds the inherited handles. Only a job named at creation ends it, so this
// shows the way of Windows 10 and later (and Wine); the older systems' way,
// a running child put into the job right after, fails here on Wine's
// account (in 6 to 10 of 50 rounds), and its own part, a child that ends
// when its parent is gone, is the next test.
TEST_F(Lifecycle, ALauncherEndedAtAnyMomentLeavesNoProcessBehind) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> moment_ms(0, 1500);
  int left_behind = 0, pipes_held = 0;
  for (int round = 0; round < 50; ++round) {
    const int moment = moment_ms(random);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring line = quote_argument(beside(pattern_exe_name)) + L" check-files 60000";
    PROCESS_INFORMATION launcher = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               scratch_.c_str(), &startup, &launcher));
    CloseHandle(write_end);
    CloseHandle(launcher.hThread);
    HANDLE reader = CreateThread(nullptr, 0, read_to_end, read_end, 0, nullptr);
    Sleep(moment);
    TerminateProcess(launcher.hProcess, 1);
    WaitForSingleObject(launcher.hProcess, 5000);
    CloseHandle(launcher.hProcess);

    std::vector<DWORD> left;
    for (int waited = 0; waited <= 5000; waited += 50) {
      left = processes_named(pattern_exe_name);
      if (left.empty()) break;
      Sleep(50);
    }
    const bool ended = WaitForSingleObject(reader, 1000) == WAIT_OBJECT_0;
    if (!left.empty()) {
      ++left_behind;
      ADD_FAILURE() << "round " << round << ", ended after " << moment << " ms: " << left.size()
                    << " process(es) of the run still there after 5 s";
      for (DWORD id : left) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process) {
          TerminateProcess(process, 0);
          WaitForSingleObject(process, 5000);
          CloseHandle(process);
        }
      }
    }
    if (!ended) {
      ++pipes_held;
      ADD_FAILURE() << "round " << round << ", ended after " << moment
                    << " ms: the standard output pipe never reached its end";
      // The last writer is gone now: the read ends.
      WaitForSingleObject(reader, 5000);
    }
    CloseHandle(reader);
    CloseHandle(read_end);
  }
  EXPECT_EQ(left_behind, 0);
  EXPECT_EQ(pipes_held, 0);
}

// A child runs from its creation on, so its parent may end before the child
// has looked for it. Handed the files-ready event but finding no parent,
// it ends at once: it neither runs anything nor starts a run of its own.
TEST_F(Lifecycle, AChildWhoseParentIsGoneEndsWithoutARunOfItsOwn) {
  const std::wstring dead = std::to_wstring(ended_process_id());
  ASSERT_NE(dead, L"0");
  ProcessResult r = run_packed(beside(L"probe_app_onefile.exe"), {L"print-args"},
                               {{L"QORVEL_ONEFILE_PARENT", dead},
                                {L"QORVEL_ONEFILE_FILES_READY", L"132"}},
                               scratch_);
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(run_dirs(), before_);
}

}  // namespace
