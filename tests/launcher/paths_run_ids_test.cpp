// In-process tests of the run identifiers: the generator and its encoding,
// the time formats, and the store-and-read-back rule through the expansion.
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>
#include "launcher/paths/run_ids.h"
#include "launcher/rt/system_random.h"
#include "paths_test_support.h"
#include "support/process.h"

namespace {

constexpr wchar_t token_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool is_token(const std::wstring& text) {
  return text.size() == 11 && text.find_first_not_of(token_alphabet) == std::wstring::npos;
}

TEST(RandomToken, EncodesBase64UrlWithoutPadding) {
  struct Case {
    uint8_t bytes[8];
    const wchar_t* token;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, L"AAAAAAAAAAA"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, L"__________8"},
      // Where the standard alphabet has "+" and "/".
      {{0xFB, 0xEF, 0xBE, 0xFB, 0xEF, 0xBE, 0xFB, 0xEF}, L"----------8"},
      // The last character holds the low four bits of the last byte.
      {{0, 0, 0, 0, 0, 0, 0, 0x0F}, L"AAAAAAAAAA8"},
      {{0, 0, 0, 0, 0, 0, 0, 0x10}, L"AAAAAAAAABA"},
  };
  for (const Case& c : cases) {
    wchar_t token[random_token_length + 1];
    encode_random_token(c.bytes, token);
    EXPECT_EQ(std::wstring(token), c.token);
  }
}

// The token's bytes come from the system's generator and from nothing else:
// a source of known bytes put in its place gives exactly their encoding.
// (The seeded generator used before gave 32 bits of chance for 66 bits of
// name.)
TEST(RandomToken, TheBytesComeFromTheRandomSource) {
  static int calls;
  static size_t asked;
  calls = 0;
  rt::RandomSource real = rt::random_source;
  rt::random_source = [](void* buffer, size_t size) {
    ++calls;
    asked = size;
    const uint8_t known[8] = {0xFB, 0xEF, 0xBE, 0xFB, 0xEF, 0xBE, 0xFB, 0xEF};
    memcpy(buffer, known, size < 8 ? size : 8);
    return true;
  };
  RunIdVariables variables;
  Expansion e = expand(L"{RANDOM}");
  rt::random_source = real;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, 8u);
  EXPECT_EQ(e.output, L"----------8") << "the token did not come from the source";
}

// The system's generator is there (also under Wine) and gives a new token
// each time: a thousand draws, all well-formed and all different.
TEST(RandomToken, SystemTokensAreWellFormedAndDiffer) {
  ASSERT_EQ(rt::random_source, &rt::system_random);
  RunIdVariables variables;
  std::set<std::wstring> seen;
  for (int i = 0; i < 1000; ++i) {
    std::wstring token = expand(L"{RANDOM}").output;
    ASSERT_TRUE(is_token(token)) << narrow(token);
    seen.insert(token);
    set_variable(L"QORVEL_ONEFILE_RANDOM", L"");
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(TimeUs, MicrosecondsWithinTheSecondInSixDigits) {
  const int64_t whole_second = 133000000000000000ll;  // a multiple of 10^7
  struct Case {
    int64_t filetime;
    long micros;
    const wchar_t* text;
  };
  const Case cases[] = {
      {whole_second, 0, L"000000"},
      {whole_second + 500, 50, L"000050"},
      {whole_second + 9, 0, L"000000"},  // below a microsecond: truncated
      {whole_second + 1234567, 123456, L"123456"},
      {whole_second + 9999999, 999999, L"999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(micros_within_second(c.filetime), c.micros);
    wchar_t text[run_id_text_capacity];
    time_us_text(c.filetime, text);
    EXPECT_EQ(std::wstring(text), c.text);
  }
}

class RunIds : public testing::Test {
 protected:
  RunIdVariables variables_;
};

TEST_F(RunIds, MadeOnceStoredAndReadBack) {
  struct Case {
    const wchar_t* spec;
    const wchar_t* variable;
    size_t length;
  };
  // File times of present dates have 18 digits.
  const Case cases[] = {{L"{TIME_US}", L"QORVEL_ONEFILE_TIME_US", 6},
                        {L"{TIME}", L"QORVEL_ONEFILE_START", 18},
                        {L"{RANDOM}", L"QORVEL_ONEFILE_RANDOM", 11}};
  for (const Case& c : cases) {
    Expansion first = expand(c.spec);
    ASSERT_TRUE(first.ok) << narrow(c.spec);
    EXPECT_EQ(first.output.size(), c.length) << narrow(c.spec);
    EXPECT_EQ(get_variable(c.variable), first.output) << narrow(c.spec);
    Sleep(2);
    EXPECT_EQ(expand(c.spec).output, first.output) << narrow(c.spec);
  }
  EXPECT_TRUE(is_token(get_variable(L"QORVEL_ONEFILE_RANDOM")));
  EXPECT_EQ(get_variable(L"QORVEL_ONEFILE_TIME_US").find_first_not_of(L"0123456789"),
            std::wstring::npos);
}

TEST_F(RunIds, RemovedRandomMakesANewToken) {
  std::wstring first = expand(L"{RANDOM}").output;
  set_variable(L"QORVEL_ONEFILE_RANDOM", L"");
  std::wstring second = expand(L"{RANDOM}").output;
  EXPECT_TRUE(is_token(second));
  EXPECT_NE(second, first);
  EXPECT_EQ(get_variable(L"QORVEL_ONEFILE_RANDOM"), second);
}

// A child trusts only values of the shapes a parent writes: they become
// part of the path it loads the main library from.
TEST_F(RunIds, OnlyValuesOfTheShapesAParentWritesAreTrusted) {
  struct Case {
    const wchar_t* variable;
    const wchar_t* placeholder;
    const wchar_t* value;
    bool trusted;
  };
  const wchar_t* random = L"QORVEL_ONEFILE_RANDOM";
  const wchar_t* time_us = L"QORVEL_ONEFILE_TIME_US";
  const wchar_t* time = L"QORVEL_ONEFILE_START";
  const Case cases[] = {
      {random, L"{RANDOM}", L"IQHFT9HQGrI", true},
      {random, L"{RANDOM}", L"-_09azAZ__8", true},
      {random, L"{RANDOM}", L"A\\..\\..\\..\\evil", false},
      {random, L"{RANDOM}", L"AAAAA\\AAAAA", false},
      {random, L"{RANDOM}", L"AAAAA.AAAAA", false},
      {random, L"{RANDOM}", L"AAAAAAAAAAAA", false},  // 12 characters
      {random, L"{RANDOM}", L"AAAAAAAAAA", false},    // 10
      {random, L"{RANDOM}", L"AAAAAAAAAAB", false},   // padding bits set
      {random, L"{RANDOM}", L"AAAAAAAAAA+", false},
      {random, L"{RANDOM}", L"AAAAAAAAA\u00C9A", false},
      {time_us, L"{TIME_US}", L"000050", true},
      {time_us, L"{TIME_US}", L"12345a", false},
      {time_us, L"{TIME_US}", L"12345", false},
      {time_us, L"{TIME_US}", L"1234567", false},
      {time_us, L"{TIME_US}", L"1\\..\\2", false},
      {time_us, L"{TIME_US}", L"\u00B9\u00B2\u00B3456", false},  // digits, but not ASCII
      {time, L"{TIME}", L"133000000000000000", true},
      {time, L"{TIME}", L"1", true},
      {time, L"{TIME}", L"1330000000000000000", true},  // 19 digits
      {time, L"{TIME}", L"13300000000000000000", false},
      {time, L"{TIME}", L"-1", false},
      {time, L"{TIME}", L"133000000000000000 ", false},
  };
  EXPECT_TRUE(stored_run_ids_have_their_shape()) << "none set";
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.variable) + "=" + narrow(c.value));
    set_variable(c.variable, c.value);
    EXPECT_EQ(stored_run_ids_have_their_shape(), c.trusted);
    // A trusted value is the one the expansion uses.
    if (c.trusted) EXPECT_EQ(expand(c.placeholder).output, c.value);
    set_variable(c.variable, L"");
  }
}

TEST_F(RunIds, PidFromTheVariableVerbatim) {
  // Superscript digits belong to the digit class, and so do other scripts'
  // decimal digits.
  for (const wchar_t* value : {L"0042", L"\x00B9\x00B2\x00B3", L"\x0661\x0662"}) {
    set_variable(L"QORVEL_ONEFILE_PARENT", value);
    Expansion e = expand(L"{PID}");
    EXPECT_TRUE(e.ok) << narrow(value);
    EXPECT_EQ(e.output, value) << narrow(value);
  }
}

TEST_F(RunIds, PidWithoutTheVariableIsTheOwnIdAndIsNotStored) {
  Expansion e = expand(L"{PID}");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.output, own_process_id());
  EXPECT_FALSE(variable_is_set(L"QORVEL_ONEFILE_PARENT"));
  wchar_t text[run_id_text_capacity];
  own_process_id_text(text);
  EXPECT_EQ(std::wstring(text), own_process_id());
}

}  // namespace
