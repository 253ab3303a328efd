// Which record names are accepted, and the reason given for each refusal.
#include <gtest/gtest.h>

#include "packer/payload/name_rules.h"
#include "packer/common/utf.h"

namespace {

// Checks name_problem and case_fold on literal names, without touching the file system. Each table
// row pairs a name with the exact message expected, so changing the wording of a refusal means
// changing the rows too.
struct NameCase {
  std::u16string name;
  std::string problem;  // empty: accepted
};

// Builds names of an exact length, for the rows on either side of the limit.
std::u16string units(size_t count, char16_t unit = u'a') { return std::u16string(count, unit); }

TEST(NameRules, TableOfNames) {
  // Several rows fix which rule wins. A colon right after a single first letter is a drive
  // ("a:b"), but later it is a forbidden character ("ab:c"). ".." is reported as a path component,
  // not as a trailing dot. Device names match the part before the first dot, ignoring case and
  // trailing spaces, so "aux .txt" is refused while "COM10" and "xcon" pass. The message quotes
  // the component alone: "sub\con.txt" gives "con.txt".
  const NameCase cases[] = {
      {u"main.dll", ""},
      {u"sub\\dir\\file.txt", ""},
      {u"caf\u00e9\\\u65e5\u672c.txt", ""},
      {u"\U0001F600.png", ""},
      {u".hidden", ""},
      {u"a..b", ""},
      {u"CONSOLE.txt", ""},
      {u"COM10", ""},
      {u"xcon", ""},
      {units(1023), ""},
      {units(1024), "name longer than 1023 UTF-16 units"},
      {u"", "empty name"},
      {u"\\abs.txt", "name starts with a backslash"},
      {u"C:\\x.txt", "name starts with a drive"},
      {u"C:x.txt", "name starts with a drive"},
      {u"dir\\\\file", "empty path component"},
      {u"dir\\", "empty path component"},
      {u".\\file", "path component \".\""},
      {u"dir\\..\\file", "path component \"..\""},
      {u"..", "path component \"..\""},
      {u"ab:c", "character \":\" not allowed in a file name"},
      {u"dir\\x:y", "character \":\" not allowed in a file name"},
      {u"a:b", "name starts with a drive"},
      {u"dir\\a<b", "character \"<\" not allowed in a file name"},
      {u"a>b", "character \">\" not allowed in a file name"},
      {u"a\"b", "character \"\"\" not allowed in a file name"},
      {u"a/b", "character \"/\" not allowed in a file name"},
      {u"a|b", "character \"|\" not allowed in a file name"},
      {u"a?b", "character \"?\" not allowed in a file name"},
      {u"a*b", "character \"*\" not allowed in a file name"},
      {u"tab\there", "control character in a file name"},
      {std::u16string(u"a\x1f" u"b"), "control character in a file name"},
      {u"file.", "file name ends in a dot or a space"},
      {u"dir \\file", "file name ends in a dot or a space"},
      {u"CON", "reserved device name \"CON\""},
      {u"sub\\con.txt", "reserved device name \"con.txt\""},
      {u"Nul.tar.gz", "reserved device name \"Nul.tar.gz\""},
      {u"aux .txt", "reserved device name \"aux .txt\""},
      {u"prn", "reserved device name \"prn\""},
      {u"com1", "reserved device name \"com1\""},
      {u"LPT9.log", "reserved device name \"LPT9.log\""},
      {u"COM\u00b9", "reserved device name \"COM\u00b9\""},
      {u"lpt\u00b3.x", "reserved device name \"lpt\u00b3.x\""},
  };
  for (const NameCase& c : cases) {
    // The name is converted to UTF-8 so that a failing row can be read in the output.
    EXPECT_EQ(name_problem(c.name), c.problem) << utf16_to_utf8(c.name);
  }
}

TEST(NameRules, CaseFoldMatchesWindowsStyleComparison) {
  EXPECT_EQ(case_fold(u"Sub\\File.TXT"), case_fold(u"sub\\file.txt"));
  // Folding must reach beyond ASCII, here to accented Latin and, in the next check, to Cyrillic.
  EXPECT_EQ(case_fold(u"\u00e9t\u00e9"), case_fold(u"\u00c9T\u00c9"));
  EXPECT_EQ(case_fold(u"\u0434\u043e\u043c"), case_fold(u"\u0414\u041e\u041c"));
  EXPECT_NE(case_fold(u"a"), case_fold(u"b"));
  // Folding changes case but keeps accents, so these two names may exist side by side.
  EXPECT_NE(case_fold(u"\u00e9"), case_fold(u"e"));
}

}  // namespace
