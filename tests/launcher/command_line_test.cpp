// The command line a packed program gets: the launcher's arguments as typed,
// behind the program's path.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <utility>
#include "launcher/launch/launch.h"
#include "launcher/entry/run_state.h"
#include "launcher/paths/expand.h"
#include "launcher/rt/rt.h"
#include "support/process.h"
#include <shellapi.h>
#include <vector>

namespace {

// Quotes inside argument zero protect blanks even when they start midway, so C:\a" b"\c.exe is one
// argument. An unclosed quote runs to the end and leaves an empty tail. The tail itself is not
// interpreted: its quotes, backslashes, inner tabs and trailing blanks stay as typed.
TEST(CommandLineTail, IsTheTextAfterArgumentZeroAndItsBlanks) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"", L""},
      {L"prog", L""},
      {L"prog  \t a\t\tb  ", L"a\t\tb  "},
      {L"\"C:\\Program Files\\x.exe\" \"a b\" \"\"", L"\"a b\" \"\""},
      {L"C:\\a\" b\"\\c.exe x\\\"y", L"x\\\"y"},
      {L"\"C:\\unterminated x", L""},
  };
  for (const auto& [line, tail] : cases) {
    EXPECT_EQ(std::wstring(rt::command_line_tail(line)), tail) << narrow(line);
  }
}

// The program's path is quoted only when it needs it, here because of a space, and no separating
// blank is left behind when there are no arguments.
TEST(CommandLineAsTyped, PutsTheArgumentsUnchangedBehindTheQuotedProgram) {
  struct Case {
    const wchar_t* program;
    const wchar_t* arguments;
    const wchar_t* line;
  };
  const Case cases[] = {
      {L"C:\\run\\prog.exe", L"a  \"b\"\"c\" d\\", L"C:\\run\\prog.exe a  \"b\"\"c\" d\\"},
      {L"C:\\my run\\prog.exe", L"\"\"", L"\"C:\\my run\\prog.exe\" \"\""},
      {L"C:\\run\\prog.exe", L"", L"C:\\run\\prog.exe"},
  };
  static wchar_t line[command_line_capacity];
  for (const Case& c : cases) {
    build_command_line_as_typed(line, c.program, c.arguments);
    EXPECT_EQ(std::wstring(line), c.line) << narrow(c.arguments);
  }
}

// Stored arguments: each expanded, then written so that the program's
// splitting gives it back. Checked against the shell's own splitting, which
// the C runtimes follow for every argument after the first.
TEST(StoredArguments, ExpandAndQuoteSoThatCommandLineToArgvWGivesThemBack) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // {LAUNCHER} is expected to give the path of the running executable, which in this test is the
  // test program itself.
  const std::wstring launcher = self;
  const std::wstring launcher_dir = launcher.substr(0, launcher.rfind(L'\\'));
  struct Case {
    const wchar_t* run_dir;
    const wchar_t* text;
    std::wstring argument;
  };
  const std::wstring spaced = L"C:\\Users\\A B\\Temp\\run 1";
  // The hard cases are quotes and backslashes. An empty argument has to be written as a pair of
  // quotes or it would vanish. Inside quotes, the two backslashes ending "trail space\\" must be
  // doubled to four, or they would be halved and one lost. The spaced run directory shows that
  // quoting has to be decided on the expanded text, since "{RUN_DIR}\app\main.js" has no blank of
  // its own.
  const Case cases[] = {
      {L"C:\\t\\run", L"plain", L"plain"},
      {L"C:\\t\\run", L"", L""},
      {L"C:\\t\\run", L"two words", L"two words"},
      {L"C:\\t\\run", L"say \"hi\"", L"say \"hi\""},
      {L"C:\\t\\run", L"a\\\"b", L"a\\\"b"},
      {L"C:\\t\\run", L"trail\\", L"trail\\"},
      {L"C:\\t\\run", L"trail space\\\\", L"trail space\\\\"},
      {L"C:\\t\\run", L"\t", L"\t"},
      {L"C:\\t\\run", L"{RUN_DIR}\\app\\main.js", L"C:\\t\\run\\app\\main.js"},
      {spaced.c_str(), L"{RUN_DIR}\\app\\main.js", spaced + L"\\app\\main.js"},
      {spaced.c_str(), L"{run_dir}\\", spaced + L"\\"},
      {spaced.c_str(), L"--dir={Run_Dir}", L"--dir=" + spaced},
      {spaced.c_str(), L"\"{RUN_DIR}\"", L"\"" + spaced + L"\""},
      {L"C:\\t\\run", L"{LAUNCHER}", launcher},
      {L"C:\\t\\run", L"{LAUNCHER_DIR}\\x", launcher_dir + L"\\x"},
      {L"C:\\t\\run", L"{PRODUCT} {VERSION}", L"Marrowfield Lanternkeep 27.2.0.0"},
      {L"C:\\t\\run", L"a}b", L"a}b"},
  };
  static wchar_t line[command_line_capacity];
  static wchar_t expanded[command_line_capacity];
  for (const Case& c : cases) {
    // {RUN_DIR} is not passed as an argument: the expansion takes it from this shared state, so it
    // has to be set before expand_app_text is called.
    rt::copy_bounded(run_state.run_dir, c.run_dir, path_capacity);
    ASSERT_TRUE(expand_app_text(expanded, c.text, command_line_capacity)) << narrow(c.text);
    // The line grows in a fixed order: program, stored argument, then the user's text as typed.
    // The user's two arguments come last so that a wrongly closed quote in the stored one would
    // swallow or split them and change the count.
    ASSERT_TRUE(build_command_line_as_typed(line, L"C:\\my run\\prog.exe", L""));
    ASSERT_TRUE(append_argument(line, expanded));
    ASSERT_TRUE(append_as_typed(line, L"\"user\\\" arg\" x"));
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line, &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::wstring> seen(split, split + count);
    // The strings live in the single block that CommandLineToArgvW allocates, so they are copied
    // into the vector before it is freed.
    LocalFree(split);
    const std::vector<std::wstring> expected = {L"C:\\my run\\prog.exe", c.argument,
                                                L"user\" arg", L"x"};
    EXPECT_EQ(seen, expected) << narrow(c.text) << " as " << narrow(line);
  }
  // Clears the shared state so that later tests in this process do not inherit the last case's
  // directory.
  run_state.run_dir[0] = 0;
}

// The two expanders accept different sets of names. Only the return values are checked here, not
// the expanded text.
TEST(StoredArguments, TheirNamesAreUnknownToRunDirectoryTemplates) {
  static wchar_t output[path_capacity];
  for (const wchar_t* name : {L"{RUN_DIR}", L"{LAUNCHER}", L"{LAUNCHER_DIR}"}) {
    EXPECT_FALSE(expand_path_spec(output, name, path_capacity)) << narrow(name);
    EXPECT_TRUE(expand_app_text(output, name, path_capacity)) << narrow(name);
  }
}

}  // namespace
