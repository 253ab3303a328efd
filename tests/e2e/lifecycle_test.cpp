// A run's processes and files over its whole life: the application starts
// only once every file is whole, and a launcher ended from outside at any
// moment takes every process of its run with it.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
#include <iostream>
#include <random>
#include "background_runs.h"

namespace {

const wchar_t pattern_exe_name[] = L"pattern_app_onefile.exe";
// The same, linked to find the job attribute refused
// (tests/fixtures/launcher/job_attribute_refused.cpp).
const wchar_t refused_exe_name[] = L"pattern_app_job_attribute_refused_onefile.exe";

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

uint64_t created_at(HANDLE process) {
  FILETIME created = {}, exited, kernel, user;
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  return uint64_t(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// Ids of the running processes that `parent` started: their parent's id is
// its id, and they were created after it (under Wine a process's id comes
// back soon after it has ended).
std::vector<DWORD> processes_started_by(const PROCESS_INFORMATION& parent) {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  const uint64_t parent_created = created_at(parent.hProcess);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent.dwProcessId) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (!process) continue;
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT && created_at(process) >= parent_created)
      ids.push_back(entry.th32ProcessID);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return ids;
}

// A pipe's read end and what came through it.
struct Output {
  HANDLE pipe;
  std::string text;
};

DWORD WINAPI read_to_end(void* output) {
  auto* read = static_cast<Output*>(output);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read->pipe, buffer, sizeof buffer, &got, nullptr) && got)
    read->text.append(buffer, got);
  return 0;
}

void end_processes(const std::vector<DWORD>& ids) {
  for (DWORD id : ids) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }
}

// Ended from outside at a random moment of its start (mostly while it
// unpacks 160 MiB, which takes about a second here), a launcher leaves no
// process of its run behind: nothing suspended, nothing waiting for files
// that never come, and so nothing holding the standard output that a
// caller reads through a pipe. Rows: the launcher as built, which names the
// job at the child's creation (Windows 10 and later, and Wine), and one
// linked to find the job attribute refused, as Windows 7 and 8 do, which
// puts the child into the job right after its creation.
// NOTE: under Wine 8 a process ended inside CreateProcessW can leave the
// new process half made: it never runs a single instruction of its own, yet
// holds the inherited handles, and it may show in a process list only a
// second or more later. Only a job named at creation ends it, so in the
// second row such a child (it has printed nothing) is Wine's and only
// counted (up to 6 in 50 rounds here); a child that has printed its check
// ran the application outside the job, a fault in either row. Its own part,
// a child that ends when its parent is gone before the job takes it, is the
// next test.
TEST_F(Lifecycle, ALauncherEndedAtAnyMomentLeavesNoProcessBehind) {
  const struct {
    const wchar_t* exe;
    bool job_at_creation;
  } rows[] = {{pattern_exe_name, true}, {refused_exe_name, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.exe));
    std::mt19937 random(27);
    std::uniform_int_distribution<int> moment_ms(0, 1500);
    int left_behind = 0, pipes_held = 0, half_made = 0;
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
      std::wstring line = quote_argument(beside(row.exe)) + L" check-files 60000";
      PROCESS_INFORMATION launcher = {};
      ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 scratch_.c_str(), &startup, &launcher));
      CloseHandle(write_end);
      CloseHandle(launcher.hThread);
      Output output = {read_end, {}};
      HANDLE reader = CreateThread(nullptr, 0, read_to_end, &output, 0, nullptr);
      Sleep(moment);
      TerminateProcess(launcher.hProcess, 1);
      WaitForSingleObject(launcher.hProcess, 5000);

      std::vector<DWORD> left;
      for (int waited = 0; waited <= 5000; waited += 50) {
        left = processes_started_by(launcher);
        if (left.empty()) break;
        Sleep(50);
      }
      const bool ended = WaitForSingleObject(reader, 1000) == WAIT_OBJECT_0;
      // What holds the pipe may have come into the list only now.
      if (!ended && left.empty()) left = processes_started_by(launcher);
      end_processes(left);
      // The last writer is gone now: the read ends, and what it read is whole.
      if (!ended) WaitForSingleObject(reader, 5000);
      CloseHandle(reader);
      CloseHandle(read_end);
      CloseHandle(launcher.hProcess);
      if (!row.job_at_creation && !left.empty() && output.text.empty()) {
        ++half_made;
        continue;
      }
      if (!left.empty()) {
        ++left_behind;
        ADD_FAILURE() << "round " << round << ", ended after " << moment << " ms: "
                      << left.size() << " process(es) of the run still there after 5 s; "
                      << "the application printed \"" << output.text << "\"";
      }
      if (!ended) {
        ++pipes_held;
        ADD_FAILURE() << "round " << round << ", ended after " << moment
                      << " ms: the standard output pipe never reached its end";
      }
    }
    EXPECT_EQ(left_behind, 0);
    EXPECT_EQ(pipes_held, 0);
    if (half_made)
      std::cout << narrow(row.exe) << ": " << half_made
                << " of 50 rounds left a half-made child (Wine's)\n";
  }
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
