// The command line a packed program gets: the launcher's arguments as typed,
// behind the program's path.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <utility>
#include "launcher/launch/launch.h"
#include "launcher/entry/run_state.h"
#include "launcher/rt/rt.h"
#include "support/process.h"

namespace {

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

}  // namespace
