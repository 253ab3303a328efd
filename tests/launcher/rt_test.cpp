// In-process tests of the runtime layer and environment access.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <string>
#include <vector>
#include "launcher/paths/env.h"
#include "launcher/rt/rt.h"
#include "support/process.h"

namespace {

// Calls the runtime and environment functions directly in the test process, mostly through tables
// of inputs and expected results. split_command_line is held against vectors written out here,
// split_like_shell against what CommandLineToArgvW returns for the same line. The split() helper
// copies the arguments into strings before it frees the vector, and also checks the closing null
// that a count alone would not show. The fixture tests share one environment variable, which is
// removed after each of them.
std::vector<std::wstring> split(const wchar_t* line, const wchar_t* module = L"C:\\m.exe") {
  int argc = 0;
  wchar_t** argv = nullptr;
  EXPECT_TRUE(rt::split_command_line(line, module, &argc, &argv));
  std::vector<std::wstring> args(argv, argv + argc);
  EXPECT_EQ(argv[argc], nullptr);
  rt::free(argv);
  return args;
}

struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
  // An empty line yields the module path as argument 0. In later arguments, backslashes count only
  // before a quote: a\\"b c" has two, giving one backslash and an opening quote, so the result is
  // a\b c; with three, the quote itself is literal. Inside quotes a doubled quote stands for one
  // and quoting goes on, so "a""b" becomes a"b.
  const SplitCase cases[] = {
      {L"", {L"C:\\m.exe"}},
      {L"prog", {L"prog"}},
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"prog  \t a\t\tb  ", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" a", {L"C:\\Program Files\\x.exe", L"a"}},
      // Argument 0: quotes toggle anywhere, backslashes are literal.
      {L"C:\\a\" b\"\\c.exe x", {L"C:\\a b\\c.exe", L"x"}},
      {L"\"C:\\dir\\\"\\prog x", {L"C:\\dir\\\\prog", L"x"}},
      {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {L"prog \"\"", {L"prog", L""}},
      {L"prog \"\" \"\"", {L"prog", L"", L""}},
      {L"prog a\\\\b", {L"prog", L"a\\\\b"}},
      {L"prog a\\\"b", {L"prog", L"a\"b"}},
      {L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},
      {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
      {L"prog \"a\\\\\"", {L"prog", L"a\\"}},
      {L"prog C:\\dir\\", {L"prog", L"C:\\dir\\"}},
      {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},
      {L"prog \"a\"\"\"", {L"prog", L"a\""}},
      {L"prog a\"b\"c", {L"prog", L"abc"}},
      {L"prog \"unterminated arg", {L"prog", L"unterminated arg"}},
      {L"prog a\nb", {L"prog", L"a\nb"}},
      {L"prog \"\ta\"", {L"prog", L"\ta"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(split(c.line), c.args) << narrow(c.line);
}

// The child's vector must be the one the shell's CommandLineToArgvW makes
// of the launcher's line; the launcher splits it itself so as not to load
// SHELL32 on its way to the first file. Compared with the shell's function
// line by line (under Wine: Wine's SHELL32).
TEST(SplitLikeShell, GivesTheVectorOfCommandLineToArgvW) {
  // CommandLineToArgvW answers an empty line with the path of the running program, so
  // split_like_shell is given that same path to make the first row comparable.
  wchar_t module[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  // No expected vectors are listed: the shell's own result decides each row, including the runs of
  // quotes whose outcome is hard to work out by hand.
  const wchar_t* lines[] = {
      L"", L"prog", L"prog a b", L"prog  \t a\t\tb  ", L"  leading blanks",
      L"\"C:\\Program Files\\x.exe\" a",
      // Argument 0 is literal: a quote ends it wherever it stands, an
      // unquoted one keeps its quotes and backslashes.
      L"\"C:\\a b\"x y", L"C:\\a\"b c", L"\"C:\\dir\\\"\\prog x", L"\"unterminated",
      L"prog \"a b\" c", L"prog \"\"", L"prog \"\" \"\"", L"prog a\\\\b", L"prog a\\\"b",
      L"prog a\\\\\"b c\"", L"prog a\\\\\\\"b", L"prog \"a\\\\\"", L"prog C:\\dir\\",
      L"prog \"unterminated arg", L"prog a\nb", L"prog \"\ta\"",
      // Runs of quotes, in and out of quotes, after escaped quotes.
      L"prog \"a\"\"b\"", L"prog \"a\"\"\"", L"prog a\"\"b", L"prog \"\"\"a\"\"\"",
      L"prog \"\"\"\"", L"prog \"\"\"\"\"", L"prog \"\"\"\"\"\"", L"prog \"a\"\"b c\"",
      L"prog \\\"\" x", L"prog \"a\\\"\"b\" c", L"prog a\"b\"c\"d e", L"prog \\\\\"\"\"x",
  };
  for (const wchar_t* line : lines) {
    int want_count = 0;
    wchar_t** want = CommandLineToArgvW(line, &want_count);
    ASSERT_NE(want, nullptr);
    int count = 0;
    wchar_t** got = rt::split_like_shell(line, module, &count);
    ASSERT_NE(got, nullptr);
    // The vectors compared below are built from the counts, so the closing null needs its own
    // check.
    EXPECT_EQ(got[count], nullptr);
    EXPECT_EQ(std::vector<std::wstring>(got, got + count),
              std::vector<std::wstring>(want, want + want_count))
        << narrow(line);
    // Each vector goes back to the allocator it came from: rt::free for ours, LocalFree for the
    // shell's.
    rt::free(got);
    LocalFree(want);
  }
}

TEST(Format, CoversTheConversionsInUse) {
  char buf[128];
  struct Case {
    std::string got, want;
  };
  // Every call writes into the same buf, so the text is returned as a string copy before the next
  // row overwrites it.
  auto f = [&](auto... args) {
    rt::snprintf(buf, sizeof buf, args...);
    return std::string(buf);
  };
  // The lowest long is written as -2147483647L - 1 because 2147483648 does not fit a 32-bit long.
  // 0xC0000005 turns into -1073741819 through the cast to that type. Some literals are split in
  // two, as in L"a\xd800" L"b", since a hex escape would otherwise take in the b that follows.
  const Case cases[] = {
      {f("%s|%ls", "abc", L"w\\x"), "abc|w\\x"},
      {f("%ld %ld", 0L, -2147483647L - 1), "0 -2147483648"},
      {f("%lld", 133485408000000000LL), "133485408000000000"},
      {f("%06ld", 50L), "000050"},
      {f("%06ld", 999999L), "999999"},
      {f("[Error %ld]", static_cast<long>(0xC0000005u)), "[Error -1073741819]"},
      {f("%u %x %X %zu", 4294967295u, 255u, 255u, static_cast<size_t>(7)), "4294967295 ff FF 7"},
      {f("%5d|%-5d|%c|%%", 42, 42, 'z'), "   42|42   |z|%"},
      // Wide text that is not ASCII comes out as UTF-8, surrogate pairs joined,
      // unpaired surrogates replaced.
      {f("%ls", L"\u00e9\u4e2d\xd83d\xde00"), "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {f("%ls", L"a\xd800" L"b"), "a\xef\xbf\xbd" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, TruncatesIntoTheBufferButReportsTheWholeLength) {
  char buf[4];
  // The result is 6, the length of the full text, though only three characters and the terminator
  // fit. A caller can detect truncation by comparing it with the buffer size.
  EXPECT_EQ(rt::snprintf(buf, sizeof buf, "%s", "abcdef"), 6u);
  EXPECT_STREQ(buf, "abc");
}

TEST(Wcstol, ConvertsAndReportsWhereItStopped) {
  struct Case {
    const wchar_t* text;
    long value;
    size_t end;  // units consumed
    bool range_error;
  };
  // Without any digit the end stays at the start, even after a lone minus sign. Values out of
  // range are clamped to the nearest limit and set the range error, but all digits are still
  // consumed: twenty nines give 2147483647 with an end of 20. -2147483648 itself is in range.
  const Case cases[] = {
      {L"42", 42, 2, false},          {L"0042", 42, 4, false},
      {L"  \t12", 12, 5, false},       {L"+12", 12, 3, false},
      {L"-12", -12, 3, false},        {L"12a", 12, 2, false},
      {L"", 0, 0, false},             {L"abc", 0, 0, false},
      {L"-", 0, 0, false},            {L"2147483647", 2147483647L, 10, false},
      {L"2147483648", 2147483647L, 10, true},
      {L"-2147483648", -2147483647L - 1, 11, false},
      {L"-2147483649", -2147483647L - 1, 11, true},
      {L"99999999999999999999", 2147483647L, 20, true},
  };
  for (const Case& c : cases) {
    // Cleared for each row, or a range error from an earlier conversion would be counted against
    // this one.
    rt::errno_value = 0;
    wchar_t* end = nullptr;
    EXPECT_EQ(rt::wcstol(c.text, &end, 10), c.value) << narrow(c.text);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << narrow(c.text);
    EXPECT_EQ(rt::errno_value == rt::erange, c.range_error) << narrow(c.text);
  }
}

TEST(Iswctype, DigitClass) {
  // The class is wider than 0 to 9: superscript one, two and three and an Arabic-Indic digit
  // belong to it.
  for (wchar_t c : {L'0', L'5', L'9', L'\u00b9', L'\u00b2', L'\u00b3', L'\u0663'})
    EXPECT_TRUE(rt::iswctype(c, rt::digit_class)) << static_cast<int>(c);
  // The slash and the colon are the direct neighbours of 0 and 9, which catches a range that is
  // off by one. Fractions and the Chinese numeral-like character are not digits either.
  for (wchar_t c : {L'a', L'+', L' ', L'/', L':', L'\u00bc', L'\u00bd', L'\u4e2d'})
    EXPECT_FALSE(rt::iswctype(c, rt::digit_class)) << static_cast<int>(c);
}

TEST(Strings, CaselessComparisonFoldsAsciiOnly) {
  EXPECT_EQ(rt::wcsicmp_ascii(L".EXE", L".exe"), 0);
  EXPECT_EQ(rt::wcsicmp_ascii(L"Temp", L"TEMP"), 0);
  // The capital and small e with acute differ only in case but lie outside ASCII, so they must
  // stay unequal.
  EXPECT_NE(rt::wcsicmp_ascii(L"\u00c9", L"\u00e9"), 0);
  EXPECT_LT(rt::wcsicmp_ascii(L"abc", L"ABD"), 0);
  EXPECT_NE(rt::wcsicmp_ascii(L"ab", L"abc"), 0);
}

TEST(Strings, MbstowcsMapsEachByteToItsOwnValue) {
  // Filled with x so that the written terminator can be told from memory that was zero already.
  wchar_t out[2] = {L'x', L'x'};
  // 0xE9 is negative as a signed char; the result must be 0x00E9, not the sign-extended 0xFFE9.
  char single[2] = {static_cast<char>(0xE9), 0};
  EXPECT_EQ(rt::mbstowcs(out, single, 2), 1u);
  EXPECT_EQ(out[0], 0xE9);
  EXPECT_EQ(out[1], 0);
}

TEST(Strings, BoundedAppendFitsExactly) {
  wchar_t buf[6] = L"ab";
  // Two characters present, three added and the terminator make 6, the full capacity.
  rt::append_bounded(buf, L"cde", 6);
  EXPECT_STREQ(buf, L"abcde");
}

class Env : public ::testing::Test {
 protected:
  // A null value removes the variable. This runs even when an assertion ended the test early, so
  // no value leaks into the next one.
  void TearDown() override { SetEnvironmentVariableW(L"QORVEL_TEST_VAR", nullptr); }
};

TEST_F(Env, SetGetUnset) {
  env_set("QORVEL_TEST_VAR", L"value \u00e9");
  wchar_t* a = env_get("QORVEL_TEST_VAR");
  wchar_t* b = env_get("QORVEL_TEST_VAR");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, L"value \u00e9");
  EXPECT_NE(a, b) << "each read returns a fresh copy";
  env_unset("QORVEL_TEST_VAR");
  EXPECT_EQ(env_get("QORVEL_TEST_VAR"), nullptr);
  env_unset("QORVEL_TEST_VAR");  // absent: no effect
  EXPECT_EQ(env_get("QORVEL_TEST_VAR"), nullptr);
}

TEST_F(Env, EmptyReadsAsAbsent) {
  // Here the variable exists with an empty value, unlike after env_unset, yet env_get must give
  // null for both.
  SetEnvironmentVariableW(L"QORVEL_TEST_VAR", L"");
  EXPECT_EQ(env_get("QORVEL_TEST_VAR"), nullptr);
}

TEST_F(Env, LongestValueIsReadWhole) {
  // Windows holds values of up to 32767 characters. Wine 8 hands back at most
  // 32766 of them through a 32768-unit buffer, so the test uses the longest
  // value that the system itself gives back whole.
  std::wstring value;
  // Static, since an array of this size would take up a large part of the stack.
  static wchar_t raw[env_value_capacity];
  // Tries lengths from 32767 down to 32701 and stops at the first one read back whole; `value`
  // then holds exactly the text expected from env_get.
  for (size_t length = 32767; length > 32700; --length) {
    value.assign(length, L'v');
    ASSERT_TRUE(SetEnvironmentVariableW(L"QORVEL_TEST_VAR", value.c_str()));
    if (GetEnvironmentVariableW(L"QORVEL_TEST_VAR", raw, env_value_capacity) == length) break;
  }
  wchar_t* got = env_get("QORVEL_TEST_VAR");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(wcslen(got), value.size());
  // A plain comparison, so a failure does not print two values of over 32000 characters.
  EXPECT_TRUE(std::wstring(got) == value);
}

TEST(EnvName, ThirtyNineCharactersWork) {
  const char* name = "QORVEL_TEST_NAME_OF_39_CHARACTERS_XXXXX";
  // Guards the literal itself. A longer name ends the process, so that side of the limit is tested
  // through rt_probe.
  ASSERT_EQ(strlen(name), 39u);
  env_set(name, L"ok");
  wchar_t* got = env_get(name);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, L"ok");
  env_unset(name);
}

}  // namespace
