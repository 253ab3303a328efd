// Which records overlapped extraction must write one after the other.
#include <gtest/gtest.h>
#include "launcher/payload/record_order.h"
#include "payload_test_support.h"

namespace {

TEST(RecordOrder, NamesThatMightMeetOnDiskConflict) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    bool conflict;
  } table[] = {
      // The same file, in any letter case or separator.
      {L"a.txt", L"a.txt", true},
      {L"lib\\A.dll", L"LIB/a.DLL", true},
      {L"d\u00E9j\u00E0.txt", L"D\u00C9J\u00C0.TXT", true},
      // One's file is a directory of the other.
      {L"data", L"data\\x.bin", true},
      {L"Data\\sub", L"data/SUB/deep/x", true},
      // A shared directory spelled differently: the first to be made names it.
      {L"Lib\\a.dll", L"lib\\b.dll", true},
      // Short names, streams and trailing dots or spaces may name anything.
      {L"PROGRA~1\\x", L"other.txt", true},
      {L"file.txt:stream", L"other.txt", true},
      {L"dir.\\x", L"other.txt", true},
      {L"other.txt", L"name ", true},
      // Different files, also in shared directories spelled alike.
      {L"a.txt", L"b.txt", false},
      {L"lib\\a.dll", L"lib\\b.dll", false},
      {L"ab", L"abc", false},
      {L"data.bin", L"data\\x", false},
      {L"lib\\x\\a", L"lib\\y\\a", false},
      {L"x.dll", L"x.dll.manifest", false},
  };
  for (const auto& c : table) {
    EXPECT_EQ(records_conflict(c.a, c.b), c.conflict) << narrow(c.a) << " / " << narrow(c.b);
    EXPECT_EQ(records_conflict(c.b, c.a), c.conflict) << narrow(c.b) << " / " << narrow(c.a);
  }
}

}  // namespace
