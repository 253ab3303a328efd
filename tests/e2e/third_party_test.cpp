// Third-party console programs that no one on this project wrote, packed
// with --exe and the files of their package: the packed program must behave
// as the program started directly, with the same arguments and input. Built
// with different toolchains, they split their command lines by different
// rules: esbuild (Go) and biome (Rust).
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include "e2e_support.h"

namespace {

struct ThirdPartyCase {
  const wchar_t* tail;   // the arguments as typed
  const char* input;     // standard input, or null for none
};

struct ThirdPartyProgram {
  const wchar_t* name;
  std::vector<ThirdPartyCase> cases;
};

ProcessResult run_case(const std::wstring& exe, const ThirdPartyCase& c) {
  // NOTE: each run reads a file of its own: under load Wine has been seen
  // to let go of a finished run's standard input only after the next one
  // started, which then read the earlier case's input.
  static int runs = 0;
  std::wstring input;
  if (c.input) {
    input = scratch_dir() + L"\\third_party_input_" + std::to_wstring(++runs) + L".txt";
    write_text_file(input, c.input);
  }
  // Output goes to files: some runtimes refuse a Unix pipe under Wine.
  ProcessResult r = run_program(quote_argument(exe) + L" " + c.tail, {}, 120000, scratch_dir(), input);
  if (!input.empty()) DeleteFileW(input.c_str());
  return r;
}

class ThirdParty : public ::testing::TestWithParam<ThirdPartyProgram> {};

TEST_P(ThirdParty, PackedBehavesAsStartedDirectly) {
  const ThirdPartyProgram& program = GetParam();
  // The fetched programs, by their Linux path on Wine's Z: drive.
  std::wstring direct = L"Z:" + widen(QORVEL_THIRD_PARTY_PROGRAMS) + L"/" + program.name + L"/" +
                        program.name + L".exe";
  std::replace(direct.begin(), direct.end(), L'/', L'\\');
  const std::wstring packed = beside(std::wstring(program.name) + L"_onefile.exe");
  if (GetFileAttributesW(packed.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "not fetched: run setup/fetch-programs.sh";
  for (const ThirdPartyCase& c : program.cases) {
    SCOPED_TRACE(narrow(c.tail));
    ProcessResult expected = run_case(direct, c);
    ProcessResult actual = run_case(packed, c);
    EXPECT_FALSE(expected.out.empty() && expected.err.empty());
    EXPECT_EQ(actual.exit_code, expected.exit_code);
    EXPECT_EQ(actual.out, expected.out);
    EXPECT_EQ(actual.err, expected.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ThirdParty,
    ::testing::Values(
        ThirdPartyProgram{L"esbuild",
                          {{L"--version", nullptr},
                           {L"--minify --loader=js", "let  answer = 6 * 7 ;\nconsole.log( answer )\n"},
                           {L"--format=cjs --define:NAME=\"\\\"quoted\\\"\"", "console.log(NAME)\n"},
                           // Both name a file that is not there, so the error
                           // message echoes the arguments as the program saw them.
                           {L"\"no such \"\"file\"\".js\" \"back\\\\\\\"slash.js\"", nullptr},
                           {L"--bogus-option=\"a b\"", nullptr}}},
        ThirdPartyProgram{L"biome",
                          {{L"--version", nullptr},
                           {L"format --stdin-file-path=a.js", "let  x = {a:1,b:[ 2,3 ]}\n"},
                           {L"format --stdin-file-path=\"with space.ts\"", "const y : number=1\n"},
                           // Both make an error message echo an argument
                           // as the program's own parser split it.
                           {L"format --indent-width=\"x\"\"y\\\\\"", nullptr},
                           {L"\"--bogus \\\"quoted\\\" a\\\\rg\" y", nullptr}}}),
    [](const ::testing::TestParamInfo<ThirdPartyProgram>& info) { return narrow(info.param.name); });

}  // namespace
