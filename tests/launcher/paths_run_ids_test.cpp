// In-process tests of the run identifiers: the generator and its encoding,
// the time formats, and the store-and-read-back rule through the expansion.
#include <gtest/gtest.h>
#include <string>
#include "launcher/paths/run_ids.h"
#include "paths_test_support.h"
#include "support/process.h"

namespace {

constexpr wchar_t token_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::wstring token_for(uint32_t seed) {
  wchar_t token[random_token_length + 1];
  random_token_from_seed(seed, token);
  return token;
}

bool is_token(const std::wstring& text) {
  return text.size() == 11 && text.find_first_not_of(token_alphabet) == std::wstring::npos;
}

TEST(RandomToken, SeedOneDrawsTheKnownBytesAndToken) {
  uint8_t bytes[8];
  draw_random_bytes(1, bytes);
  const uint8_t expected[8] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
  EXPECT_EQ(token_for(1), L"IQHFT9HQGrI");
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

TEST(RandomToken, AlwaysElevenCharactersOfTheAlphabet) {
  for (uint32_t seed = 1; seed < 200000; seed += 97) {
    std::wstring token = token_for(seed * 2654435761u);
    ASSERT_TRUE(is_token(token)) << narrow(token);
  }
}

TEST(RandomSeed, ExclusiveOrOfTheHalvesAndNeverZero) {
  EXPECT_EQ(random_seed(0x123456789ABCDEF0ull, 0x11111111, 0x00007FF600001000ull), 0x9999F66Fu);
  EXPECT_EQ(random_seed(0x0000000500000003ull, 6, 0), 1u);
  EXPECT_EQ(random_seed(0, 0, 0x0000ABCD0000ABCDull), 1u);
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

TEST_F(RunIds, StoredValuesAreUsedWhateverTheyHold) {
  set_variable(L"QORVEL_ONEFILE_RANDOM", L"..\\odd value\\");
  set_variable(L"QORVEL_ONEFILE_TIME_US", L"not digits");
  set_variable(L"QORVEL_ONEFILE_START", L"-1");
  Expansion e = expand(L"{RANDOM}|{TIME_US}|{TIME}");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.output, L"..\\odd value\\|not digits|-1");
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
  EXPECT_EQ(get_variable(L"QORVEL_ONEFILE_PARENT"), L"");
  wchar_t text[run_id_text_capacity];
  own_process_id_text(text);
  EXPECT_EQ(std::wstring(text), own_process_id());
}

}  // namespace
