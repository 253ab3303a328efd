// In-process tests of path template expansion: the walk, the look-up, the
// room rules and the values of the placeholders that do not end the process.
#include <gtest/gtest.h>
#include <string>
#include "launcher/paths/expand.h"
#include "paths_test_support.h"
#include "support/process.h"

namespace {

constexpr int csidl_profile = 40;
constexpr int csidl_local_appdata = 28;

struct SpecCase {
  std::wstring spec;
  bool ok;
  std::wstring output;
};

void expect_cases(const std::vector<SpecCase>& cases, size_t capacity = 4096) {
  for (const SpecCase& c : cases) {
    Expansion e = expand(c.spec, capacity);
    EXPECT_EQ(e.ok, c.ok) << narrow(c.spec);
    EXPECT_EQ(e.output, c.output) << narrow(c.spec);
  }
}

TEST(ExpandPathSpec, WalkAndLookUp) {
  const std::wstring temp = without_trailing_backslashes(raw_temp_dir());
  const std::wstring long_name(1023, L'A');
  expect_cases({
      {L"", true, L""},
      {L"plain\\text", true, L"plain\\text"},
      {L"{TEMP}", true, temp},
      {L"{temp}\\x", true, temp + L"\\x"},
      {L"{Temp}", true, temp},
      {L"{TEMP }", false, L""},
      {L"a{NOPE}b", false, L"a"},
      {L"ab{", true, L"ab"},
      {L"ab{cd", true, L"ab"},
      {L"{{TEMP}", true, temp},
      {L"{}", false, L""},
      {L"x{}y", false, L"x"},
      // Case is ignored for ASCII letters only: a long s or a dotless i
      // that other case rules fold to S or I matches nothing.
      {L"{VER\x017FION}", false, L""},
      {L"{T\x0131ME}", false, L""},
      // A "}" with no open name is copied like any other unit.
      {L"a}b", true, L"a}b"},
      {L"{COMPANY}}", true, L"Marrowfield}"},
      {L"}{PRODUCT}", true, L"}Marrowfield Lanternkeep"},
      // Names longer than the name buffer match nothing and overflow nothing;
      // a new "{" drops what was being collected, however long.
      {L"{" + long_name + L"}", false, L""},
      {L"{" + long_name + L"A}", false, L""},
      {L"x{" + std::wstring(5000, L'A') + L"}", false, L"x"},
      {L"{" + std::wstring(5000, L'A') + L"{COMPANY}", true, L"Marrowfield"},
      {L"x{" + std::wstring(5000, L'A'), true, L"x"},
  });
}

TEST(ExpandPathSpec, BuildConstants) {
  expect_cases({
      {L"{COMPANY}\\{PRODUCT}", true, L"Marrowfield\\Marrowfield Lanternkeep"},
      {L"{VERSION}|{file_version}|{Product_Version}", true, L"27.2.0.0|27.2.0.0|27.2.0.0"},
  });
}

TEST(ExpandPathSpec, FoldersLoseTrailingBackslashesOnlyAtTheEnd) {
  const std::wstring temp = without_trailing_backslashes(raw_temp_dir());
  const std::wstring home = without_trailing_backslashes(shell_folder(csidl_profile));
  const std::wstring cache = without_trailing_backslashes(shell_folder(csidl_local_appdata));
  ASSERT_FALSE(home.empty());
  ASSERT_FALSE(cache.empty());
  expect_cases({
      {L"{HOME}", true, home},
      {L"{home}\\", true, home + L"\\"},
      {L"{CACHE_DIR}\\{COMPANY}", true, cache + L"\\Marrowfield"},
      {L"x\\\\{TEMP}", true, L"x\\\\" + temp},
  });
  // Argument 0 keeps its backslash: only TEMP, HOME and CACHE_DIR strip.
  ScopedArgv0 argv0(L"C:\\dir\\");
  expect_cases({{L"{PROGRAM}", true, L"C:\\dir\\"}});
}

TEST(ExpandPathSpec, ProgramParts) {
  struct Case {
    const wchar_t* argv0;
    std::wstring spec, output;
  };
  const Case cases[] = {
      {L"C:\\Apps\\Tool.EXE", L"{PROGRAM}", L"C:\\Apps\\Tool.EXE"},
      {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_BASE}", L"C:\\Apps\\Tool"},
      {L"C:\\Apps\\Tool.EXE", L"{program_dir}", L"C:\\Apps"},
      {L"C:\\Apps\\Tool.EXE", L"x\\{PROGRAM_BASE}.cfg", L"x\\C:\\Apps\\Tool.cfg"},
      {L".exe", L"[{PROGRAM_BASE}]", L"[]"},
      {L"tool.exe.bak", L"{PROGRAM_BASE}", L"tool.exe.bak"},
      {L"C:\\Apps\\exe", L"{PROGRAM_BASE}", L"C:\\Apps\\exe"},
      {L"C:\\dir\\", L"{PROGRAM_DIR}", L"C:\\dir"},
      {L"\"C:\\odd dir\"\\t.exe", L"{PROGRAM_DIR}", L"\"C:\\odd dir\""},
      // Only the value is cut, never text that stood before it; without a
      // backslash the whole value stays, and forward slashes do not count.
      {L"tool.exe", L"pre\\{PROGRAM_DIR}", L"pre\\tool.exe"},
      {L"a/b/tool.exe", L"{PROGRAM_DIR}", L"a/b/tool.exe"},
  };
  for (const Case& c : cases) {
    ScopedArgv0 argv0(c.argv0);
    Expansion e = expand(c.spec);
    EXPECT_TRUE(e.ok) << narrow(c.argv0) << " " << narrow(c.spec);
    EXPECT_EQ(e.output, c.output) << narrow(c.argv0) << " " << narrow(c.spec);
  }
}

TEST(ExpandPathSpec, LiteralsFillTheRoomThenGiveFalse) {
  expect_cases({
      {std::wstring(4095, L'a'), true, std::wstring(4095, L'a')},
      {std::wstring(4096, L'a'), false, std::wstring(4095, L'a')},
      {std::wstring(4084, L'a') + L"{COMPANY}", true, std::wstring(4084, L'a') + L"Marrowfield"},
  });
  expect_cases({{L"", true, L""}, {L"a", false, L""}}, 1);
}

// Going on without the folder would put "{TEMP}\\x" at the root of the
// current drive, so the expansion is given up with what came before it.
TEST(ExpandPathSpec, TempThatDoesNotFitFailsTheExpansion) {
  const std::wstring raw = raw_temp_dir();
  ASSERT_GT(raw.size(), 3u);
  const std::wstring temp = without_trailing_backslashes(raw);
  // Exactly the room for the directory and its terminator, and one unit less.
  expect_cases({{L"{TEMP}", true, temp}}, raw.size() + 1);
  expect_cases({{L"{TEMP}", false, L""}}, raw.size());
  expect_cases({{L"C:\\{TEMP}", false, L"C:\\"}}, 5);
  expect_cases({{std::wstring(4090, L'a') + L"{TEMP}b", false, std::wstring(4090, L'a')}});
}

TEST(AppendShellFolder, AppendsOrLeavesTheOutputUntouched) {
  const std::wstring home = shell_folder(csidl_profile);
  wchar_t output[4096] = L"pre:";
  EXPECT_TRUE(append_shell_folder(output, csidl_profile, 4096));
  EXPECT_EQ(std::wstring(output), L"pre:" + home);
  // No such folder id: the system's error, not a crash and not a partial path.
  wcscpy(output, L"pre:");
  EXPECT_FALSE(append_shell_folder(output, 0x7F7F, 4096));
  EXPECT_EQ(std::wstring(output), L"pre:");
}

}  // namespace
