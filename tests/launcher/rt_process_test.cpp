// The runtime layer and the failure reports as a real CRT-free program shows
// them: exit codes, what reaches standard output and standard error, and what
// does not.
#include <gtest/gtest.h>
#include <windows.h>
#include "support/process.h"

namespace {

// Runs rt_probe.exe, which stands beside the test program, once per scenario and compares its exit
// code and output with exact expected bytes. Most tests go through probe(), which relies on
// run_program to collect both streams in temporary files. The pipe test creates its process by
// hand, and the library search test calls run_program itself because it also needs a current
// directory. Scenarios that end the process could not run inside the test program, hence the
// separate executable.
constexpr uint32_t fail_fast_status = 0xC0000409;

ProcessResult probe(const std::wstring& args, const EnvChanges& env = {}) {
  return run_program(quote_argument(program_dir() + L"\\rt_probe.exe") + L" " + args, env);
}

TEST(Probe, ArgumentVectorReachesWWinMain) {
  ProcessResult r = probe(L"args \"a b\" \"\" c\\\\\\\"d e\\\\");
  EXPECT_EQ(r.exit_code, 0u);
  std::string prog = narrow(program_dir()) + "\\rt_probe.exe";
  EXPECT_EQ(r.out, "6\n[" + prog + "]\n[args]\n[a b]\n[]\n[c\\\"d]\n[e\\\\]\n");
}

TEST(Probe, ExitFlushesBothStreamsIntoFiles) {
  ProcessResult r = probe(L"exit 7");
  EXPECT_EQ(r.exit_code, 7u);
  EXPECT_EQ(r.out, "out 7 -5");
  EXPECT_EQ(r.err, "err text");
}

TEST(Probe, ReturningFromWWinMainExitsWithAll32Bits) {
  for (const wchar_t* code : {L"0", L"-1", L"-2147483648"}) {
    // Negative codes are compared as unsigned: -1 must arrive as 0xFFFFFFFF and -2147483648 as
    // 0x80000000.
    ProcessResult r = probe(std::wstring(L"return ") + code);
    EXPECT_EQ(r.exit_code, static_cast<uint32_t>(_wtoi(code))) << narrow(code);
    EXPECT_EQ(r.out, "returned");
  }
}

TEST(Probe, OutputLargerThanTheBufferArrivesWhole) {
  ProcessResult r = probe(L"big-output");
  // Each number takes six digits and a line feed, so 35000 bytes are due. The size is asserted
  // first because substr below would throw on output shorter than 7 bytes.
  ASSERT_EQ(r.out.size(), 5000u * 7);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "004999\n");
}

TEST(Probe, ExitFlushesIntoAPipe) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // CreatePipe made both ends inheritable; only the write end is meant for the child.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  // Both streams share one pipe, so the order in which exit flushes them shows in the data.
  startup.hStdError = write_end;
  PROCESS_INFORMATION info = {};
  std::wstring line = quote_argument(program_dir() + L"\\rt_probe.exe") + L" exit 3";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info));
  // Our copy of the write end must be closed before reading, or ReadFile would wait forever for an
  // end of data that cannot come while a writer is open.
  CloseHandle(write_end);
  std::string data;
  char buffer[256];
  DWORD got;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got) data.append(buffer, got);
  // The exit code is final only once the process has ended; before that GetExitCodeProcess reports
  // it as still active.
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  CloseHandle(read_end);
  EXPECT_EQ(code, 3u);
  // Standard output comes first although neither text ends in a line break.
  EXPECT_EQ(data, "out 3 -5err text");
}

TEST(Probe, AbortEndsAtOnceWithoutFlushing) {
  ProcessResult r = probe(L"abort");
  EXPECT_EQ(r.exit_code, fail_fast_status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Probe, BoundedCopyThatDoesNotFitEndsAtOnce) {
  // Three characters and the terminator fill the probe's four units exactly, so this is the
  // largest text that fits.
  EXPECT_EQ(probe(L"copy-overflow abc").out, "fits");
  ProcessResult r = probe(L"copy-overflow abcd");
  EXPECT_EQ(r.exit_code, fail_fast_status);
  EXPECT_EQ(r.out, "");
}

TEST(Reports, EachFormByteForByteOnItsChannel) {
  struct Case {
    std::wstring args;
    uint32_t exit_code;
    std::string out, err;
  };
  // The plain report goes to standard output and the others to standard error. The failed
  // expansion still gets its line out before it ends with the fail-fast status, unlike abort,
  // which loses buffered text.
  const Case cases[] = {
      {L"fail 2", 2, "",
       "Error, couldn't launch child ([Error 2] File not found.)\n"},
      {L"fail-plain", 2, "Error, couldn't find attached data header.\n", ""},
      {L"fail-open C:\\run\\sub\\file.bin", 2, "",
       "Error, failed to open 'C:\\run\\sub\\file.bin' for writing.\n"},
      {L"fail-expand {TEMP}\\onefile_{PID}", fail_fast_status, "",
       "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}'.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = probe(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << narrow(c.args);
    EXPECT_EQ(r.out, c.out) << narrow(c.args);
    EXPECT_EQ(r.err, c.err) << narrow(c.args);
  }
}

TEST(Reports, SystemTextLosesTrailingLineBreaksAndNegativeCodesPrintSigned) {
  // The text for a code comes from the system; compare against what the
  // system itself says, with its line break removed.
  char* text = nullptr;
  // The system allocates the text and stores its address in `text`, which is why the address of
  // the pointer is passed in place of a buffer.
  DWORD n = FormatMessageA(0x1300, nullptr, 0x80070005, 0x0409, reinterpret_cast<char*>(&text), 0,
                           nullptr);
  std::string system_text = n ? std::string(text, n) : "";
  while (!system_text.empty() && (system_text.back() == '\n' || system_text.back() == '\r'))
    system_text.pop_back();
  // Mirrors the launcher's fallback, so the test also holds where the system has no text for this
  // code.
  if (system_text.empty()) system_text = "no system message for this code";
  ProcessResult r = probe(L"fail 0x80070005");
  // The code is printed as a signed 32-bit number: 0x80070005 is 2147942405, less 4294967296 gives
  // -2147024891.
  EXPECT_EQ(r.err, "Error, couldn't launch child ([Error -2147024891] " + system_text + ")\n");
}

TEST(Reports, CodeWithoutSystemTextStillGivesALine) {
  // The top bit of 0x2000BEEF is clear, so it prints as the positive 536919791. The exit code
  // stays 2 whatever error code is reported.
  ProcessResult r = probe(L"fail 0x2000BEEF");
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err,
            "Error, couldn't launch child ([Error 536919791] no system message for this code)\n");
}

TEST(EnvProbe, NamesUpTo39CharactersWorkLongerOnesEndAtOnce) {
  // The probe's own name buffer holds 127 characters, so the limit met here is that of env_get.
  // The printed 3 is the length of "abc".
  ProcessResult r39 = probe(L"env-get " + std::wstring(39, L'Q'), {{std::wstring(39, L'Q'), L"abc"}});
  EXPECT_EQ(r39.exit_code, 0u);
  EXPECT_EQ(r39.out, "3");
  // This variable is not set, yet the run must end at once instead of printing "absent".
  ProcessResult r40 = probe(L"env-get " + std::wstring(40, L'Q'));
  EXPECT_EQ(r40.exit_code, fail_fast_status);
  EXPECT_EQ(r40.out, "");
}

// The launcher's start-up keeps bare-name loads in System32: a library
// planted beside the executable or in the current directory is never
// loaded, while System32's still are. Wine never loads its built-in
// libraries (ADVAPI32, SHELL32 and what they load) from the executable's
// folder, so a planted look-alike of one shows nothing under Wine; the
// search state that start-up leaves is checked here instead, with a
// library of a name Wine has no built-in for.
TEST(Probe, StartUpKeepsBareNameLoadsInSystem32) {
  const std::wstring planted = L"qorvel_planted.dll";
  const std::wstring beside_probe = program_dir() + L"\\" + planted;
  const std::wstring cwd = program_dir() + L"\\library_search_cwd";
  CreateDirectoryW(cwd.c_str(), nullptr);
  // Wine maps drive Z: to the root of the Unix file system, so the plugin's slash path becomes a
  // Windows path once the drive is added and the slashes are turned.
  std::wstring plugin = L"Z:" + widen(QORVEL_TEST_PLUGIN);
  for (wchar_t& unit : plugin)
    if (unit == L'/') unit = L'\\';
  // Error 126 is the system's "module not found". The third row is the control: the same file in
  // the same place loads without the restriction, so the failures above it are not due to a broken
  // library.
  const struct {
    const char* what;
    std::wstring planted_at;  // "" for a System32 library
    const wchar_t* scenario;
    std::string out;
  } table[] = {
      {"beside the executable", beside_probe, L"library-search", "error=126\n"},
      {"in the current directory", cwd + L"\\" + planted, L"library-search", "error=126\n"},
      {"beside, without the restriction", beside_probe, L"library-search-none", "loaded\n"},
      {"a System32 library", L"", L"library-search", "loaded\n"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    // Each row plants its own copy and deletes it after the run, so a file left by one row cannot
    // satisfy the load of the next.
    if (!c.planted_at.empty()) ASSERT_TRUE(CopyFileW(plugin.c_str(), c.planted_at.c_str(), FALSE));
    const std::wstring name = c.planted_at.empty() ? L"winspool.drv" : planted;
    ProcessResult r = run_program(quote_argument(program_dir() + L"\\rt_probe.exe") + L" " +
                                      c.scenario + L" " + name,
                                  {}, 120000, cwd);
    if (!c.planted_at.empty()) DeleteFileW(c.planted_at.c_str());
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, c.out);
  }
  // Works only on an empty directory, so it has to follow the deletion of the planted copies.
  RemoveDirectoryW(cwd.c_str());
}

}  // namespace
