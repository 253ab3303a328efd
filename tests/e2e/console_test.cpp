// Console launchers in a console: parent, child and a packed program share
// it, and Ctrl+C reaches all of them; the application decides what to do,
// and the parent's handler removes the run directory.
//
// Wine gives a process started with CREATE_NEW_CONSOLE a console of its own
// through its conhost, without a window when there is no display; console
// events are delivered to the processes attached to it as on Windows.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include "e2e_support.h"

namespace {

const std::wstring console_exe = beside(L"probe_app_console_onefile.exe");
const std::wstring program_exe = beside(L"console_program_onefile.exe");

TEST(ConsoleLauncher, CtrlCReachesTheApplicationAndTheRunDirectoryGoes) {
  struct Case {
    std::wstring exe;
    std::wstring arguments;  // after them, the file that receives "pid=<id>"
    bool main_library;       // the pid is the child's, else the packed program's
    std::wstring finished;   // a file the application writes after handling Ctrl+C
  };
  const std::wstring finished = scratch_dir() + L"\\finished.txt";
  const Case cases[] = {
      // A main library: the child ends on Ctrl+C, the parent's handler removes
      // the run directory.
      {console_exe, L"pid-sleep 60000", true, L""},
      // A packed program that takes its time over Ctrl+C: the stock library
      // does not end before the program has finished.
      {program_exe, L"handle-ctrl-c", false, finished},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.arguments));
    DeleteFileW(finished.c_str());
    auto before = run_dirs();
    // A file of its own for each case: Wine's conhost may keep the previous
    // case's output file open, so that it cannot be deleted yet.
    const std::wstring pid_path =
        scratch_dir() + L"\\console_pid" + std::to_wstring(++round) + L".txt";
    DeleteFileW(pid_path.c_str());
    std::wstring line = quote_argument(c.exe) + L" " + c.arguments + L" " + quote_argument(pid_path);
    if (!c.finished.empty()) line += L" " + quote_argument(c.finished);
    // A main library says its pid on standard output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = c.main_library
                     ? CreateFileW(pid_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, CREATE_ALWAYS, 0, nullptr)
                     : nullptr;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (out) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = out;
      startup.hStdError = out;
    }
    PROCESS_INFORMATION launcher = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                               nullptr, scratch_dir().c_str(), &startup, &launcher));
    if (out) CloseHandle(out);
    CloseHandle(launcher.hThread);

    HANDLE application = open_process_named_in(pid_path, PROCESS_QUERY_LIMITED_INFORMATION);
    ASSERT_NE(application, nullptr);
    const DWORD pid = GetProcessId(application);

    std::vector<DWORD> sharing;
    press_ctrl_c_in_console_of(launcher.dwProcessId, &sharing);
    EXPECT_NE(std::find(sharing.begin(), sharing.end(), launcher.dwProcessId), sharing.end());
    EXPECT_NE(std::find(sharing.begin(), sharing.end(), pid), sharing.end());

    EXPECT_EQ(WaitForSingleObject(application, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(launcher.hProcess, 20000), WAIT_OBJECT_0);
    TerminateProcess(application, 0);
    TerminateProcess(launcher.hProcess, 0);
    CloseHandle(application);
    CloseHandle(launcher.hProcess);
    if (!c.finished.empty()) EXPECT_EQ(read_text_file(c.finished), "finished\n");
    DeleteFileW(pid_path.c_str());
    EXPECT_EQ(run_dirs(), before);
  }
  DeleteFileW(finished.c_str());
}

// Ctrl+C and Ctrl+Break are a packed program's own: one that goes on after
// them (as an interactive program cancels a line of input) is neither given
// a grace time nor ended, and its launcher waits for its normal end.
TEST(ConsoleLauncher, APackedProgramGoesOnAfterCtrlCAndEndsNormally) {
  const std::wstring pid_path = scratch_dir() + L"\\keep_pid.txt";
  const std::wstring stop = scratch_dir() + L"\\keep_stop.txt";
  const std::wstring said = scratch_dir() + L"\\keep_said.txt";
  for (const std::wstring& file : {pid_path, stop, said}) DeleteFileW(file.c_str());
  auto before = run_dirs();
  std::wstring line = quote_argument(program_exe) + L" keep-on-ctrl-c " + quote_argument(pid_path) +
                      L" " + quote_argument(stop) + L" " + quote_argument(said);
  HANDLE launcher = start_in_new_console(line);
  ASSERT_NE(launcher, nullptr);
  // Ended whatever the outcome: a run left waiting for the stop file would
  // hold the test's output.
  struct EndAtExit {
    HANDLE process;
    ~EndAtExit() { TerminateProcess(process, 0); }
  } end_launcher{launcher};
  HANDLE program = open_process_named_in(pid_path, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE);
  ASSERT_NE(program, nullptr);
  EndAtExit end_program{program};

  // NOTE: Wine may deliver the event to this program after the helper has
  // detached and dropped its handler, which would end it: Ctrl+C stays
  // ignored here until the test is over (the launcher, made before, does
  // not inherit that).
  SetConsoleCtrlHandler(nullptr, TRUE);
  press_ctrl_c_in_console_of(GetProcessId(launcher));
  EXPECT_EQ(WaitForSingleObject(program, 10000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the program was ended after Ctrl+C";
  EXPECT_EQ(WaitForSingleObject(launcher, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher did not wait for its program";

  write_text_file(stop, "stop\n");
  EXPECT_EQ(WaitForSingleObject(program, 20000), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(launcher, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(launcher, &code);
  EXPECT_EQ(code, 41u) << "the program's own end, after one Ctrl+C";
  EXPECT_EQ(read_text_file(said), "interruptions=1\n");
  SetConsoleCtrlHandler(nullptr, FALSE);
  for (const std::wstring& file : {pid_path, stop, said}) DeleteFileW(file.c_str());
  // Leftovers of earlier runs may go meanwhile (the sweep); none is new.
  for (const std::wstring& dir : run_dirs()) EXPECT_TRUE(before.count(dir)) << "left behind: " << dir;
}

}  // namespace
