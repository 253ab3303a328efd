// The path services where they end the process, through the CRT-free probe:
// the exit status is read on the Windows side, and nothing may have been
// printed.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "paths_test_support.h"
#include "support/process.h"

namespace {

constexpr uint32_t fail_fast_status = 0xC0000409;

std::wstring probe_path() { return program_dir() + L"\\paths_probe.exe"; }

ProcessResult probe(const std::wstring& args, const EnvChanges& env = {}) {
  return run_program(quote_argument(probe_path()) + L" " + args, env);
}

std::wstring upper_case(std::wstring text) {
  for (wchar_t& c : text) c = towupper(c);
  return text;
}

void expect_ended_at_once(const ProcessResult& r, const std::string& what) {
  EXPECT_EQ(r.exit_code, fail_fast_status) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err, "") << what;
}

TEST(PathsProbe, ValuePastTheCapacityEndsTheProcess) {
  // 4084 units and "Marrowfield" fill 4095 exactly; one unit more cannot fit.
  ProcessResult fits = probe(L"expand 4096 " + std::wstring(4084, L'a') + L"{COMPANY}");
  EXPECT_EQ(fits.exit_code, 0u);
  EXPECT_EQ(fits.out, "1|" + std::string(4084, 'a') + "Marrowfield");
  expect_ended_at_once(probe(L"expand 4096 " + std::wstring(4085, L'a') + L"{COMPANY}"), "4085");
  // Argument 0 through the nested expansion: PROGRAM_BASE gets only the room.
  expect_ended_at_once(probe(L"expand 8 x{PROGRAM_BASE}"), "PROGRAM_BASE");
}

TEST(PathsProbe, PidThatIsNotAllDigitsEndsTheProcess) {
  for (const wchar_t* value : {L"12a", L"+12", L" 12", L"12 ", L"-1", L"\x00BD"}) {
    expect_ended_at_once(probe(L"expand 4096 {PID}", {{L"QORVEL_ONEFILE_PARENT", value}}),
                         narrow(value));
  }
  ProcessResult ok = probe(L"expand 4096 {PID}", {{L"QORVEL_ONEFILE_PARENT", L"0042"}});
  EXPECT_EQ(ok.out, "1|0042");
}

TEST(PathsProbe, MissingArgumentZeroEndsTheProcess) {
  for (const wchar_t* spec : {L"{PROGRAM}", L"{PROGRAM_BASE}", L"{PROGRAM_DIR}"})
    expect_ended_at_once(probe(std::wstring(L"expand-without-argv0 ") + spec), narrow(spec));
  ProcessResult other = probe(L"expand-without-argv0 {COMPANY}");
  EXPECT_EQ(other.out, "1|Marrowfield");
}

TEST(PathsProbe, FinalPathThatDoesNotFitEndsTheProcess) {
  // The final path is the source with "\\?\" before it; the room must hold
  // that longer form although the result is then four units shorter.
  const std::wstring source = probe_path();
  const std::wstring capacity_ok = std::to_wstring(source.size() + 5);
  ProcessResult ok = probe(L"resolve " + capacity_ok + L" " + quote_argument(source));
  EXPECT_EQ(ok.exit_code, 0u);
  EXPECT_EQ(ok.out, narrow(source));
  const std::wstring capacity_short = std::to_wstring(source.size() + 4);
  expect_ended_at_once(probe(L"resolve " + capacity_short + L" " + quote_argument(source)),
                       "final path");
}

TEST(PathsProbe, RunDirThatCannotBeMadeAbsoluteEndsTheProcess) {
  ProcessResult ok = probe(L"absolute C:\\a\\.\\b");
  EXPECT_EQ(ok.out, "C:\\a\\b");
  // Relative, and the current directory pushes it past 4095 units.
  expect_ended_at_once(probe(L"absolute " + std::wstring(4090, L'r')), "too long");
}

TEST(PathsProbe, ResolvedFormIsTheFileReportedFormTheWayItWasStarted) {
  LongNamedDir dir(L"qorvel paths probe home");
  const std::wstring copy = dir.add_file(L"Probe Copy.exe", probe_path());
  wchar_t short_dir[4096];
  DWORD n = GetShortPathNameW(dir.path().c_str(), short_dir, 4096);
  if (n == 0 || dir.path() == short_dir)
    GTEST_SKIP() << "the temporary folder's volume offers no short names";
  const std::string resolved = narrow(short_dir) + "\\Probe Copy.exe";

  // Three paths to one file give one resolved form. The reported form is the
  // module path as the system keeps it; Wine normalises case and short names
  // in it in part, so it is compared only for the plain start.
  const std::vector<std::wstring> starts = {copy, upper_case(copy),
                                            std::wstring(short_dir) + L"\\Probe Copy.exe"};
  for (const std::wstring& start : starts) {
    ProcessResult r = run_program(quote_argument(start) + L" own-exe -");
    ASSERT_EQ(r.exit_code, 0u) << narrow(start) << r.err;
    size_t line_end = r.out.find('\n');
    EXPECT_EQ(r.out.substr(0, line_end), resolved) << narrow(start);
    if (start == copy) EXPECT_EQ(r.out.substr(line_end + 1), narrow(copy));
  }
}

}  // namespace
