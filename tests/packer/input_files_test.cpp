// Collecting the application tree: order, record names, symbolic links and
// the errors that name the offending file.
#include <gtest/gtest.h>

#include <filesystem>

#include "packer/payload/input_files.h"
#include "packer/common/pack_error.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Builds small directory trees on disk, has collect_inputs walk them, and compares the resulting
// record names or the error text. The helpers reduce a result to what a test compares: names keeps
// the order of the records, collect supplies the warning callback, and collect_error turns a
// PackError into its message. Trees are written before the call, and each test has its own scratch
// directory, so no state passes between tests.
std::vector<std::u16string> names(const std::vector<InputFile>& files) {
  std::vector<std::u16string> out;
  for (const InputFile& f : files) out.push_back(f.name);
  return out;
}

// Warnings are dropped when no vector is given, so a test that cares about them must pass one.
std::vector<InputFile> collect(const fs::path& main, const std::optional<fs::path>& root,
                               std::vector<std::string>* warnings = nullptr) {
  return collect_inputs(main, root, [&](const std::string& w) {
    if (warnings) warnings->push_back(w);
  });
}

// Other exception types pass through and fail the test. The fixed text returned on success makes a
// missing error show up as an ordinary string mismatch.
std::string collect_error(const fs::path& main, const std::optional<fs::path>& root) {
  try {
    collect(main, root);
  } catch (const PackError& error) {
    return error.what();
  }
  return "no error";
}

TEST(InputFiles, MainFirstThenSortedByUtf16Units) {
  ScratchDir dir;
  const fs::path main = dir.write("lib/app.dll", "MZ");
  // U+FF41 sorts before U+1F600 in UTF-8 but after it in UTF-16 units.
  for (const char* name : {"b.txt", "B.dat", "a-b", "z/y.txt", "a/b.txt", "\xef\xbd\x81",
                           "\xf0\x9f\x98\x80"}) {
    dir.write(std::string("root/") + name, "1");
  }
  const auto files = collect(main, dir / "root");
  // The main library leads although "B.dat" would sort before it, and lying outside the root it
  // carries just its file name. In the rest, B (0x42) precedes a (0x61), and "a-b" precedes
  // "a\b.txt" because - is 0x2D and the backslash 0x5C. U+1F600 starts with the unit 0xD83D, which
  // is below 0xFF41.
  EXPECT_EQ(names(files),
            (std::vector<std::u16string>{u"app.dll", u"B.dat", u"a-b", u"a\\b.txt", u"b.txt",
                                         u"z\\y.txt", u"\U0001F600", u"\uff41"}));
  EXPECT_EQ(files[0].size, 2u);
  EXPECT_EQ(files[0].source, main);
}

TEST(InputFiles, MainInsideRootKeepsItsRelativeNameOnce) {
  ScratchDir dir;
  const fs::path main = dir.write("root/bin/app.dll", "MZ");
  dir.write("root/data.txt", "x");
  // The walk of the root meets the main library again, and it must not become a second record.
  EXPECT_EQ(names(collect(main, dir / "root")),
            (std::vector<std::u16string>{u"bin\\app.dll", u"data.txt"}));
  // Reached through a different spelling of the same path.
  EXPECT_EQ(names(collect(dir / "root/./bin/../bin/app.dll", dir / "root")),
            (std::vector<std::u16string>{u"bin\\app.dll", u"data.txt"}));
}

TEST(InputFiles, WithoutRootOnlyTheMainLibrary) {
  ScratchDir dir;
  const fs::path main = dir.write("deep/er/app.dll", "MZ");
  EXPECT_EQ(names(collect(main, std::nullopt)), (std::vector<std::u16string>{u"app.dll"}));
}

TEST(InputFiles, LinkToFileIsPackedLinkToDirectoryIsSkipped) {
  ScratchDir dir;
  const fs::path main = dir.write("app.dll", "MZ");
  const fs::path outside = dir.write("outside/real.txt", "12345");
  dir.write("root/sub/file.txt", "1");
  fs::create_symlink(outside, dir / "root/linked.txt");
  fs::create_symlink(dir / "root", dir / "root/sub/loop");  // would recurse forever
  std::vector<std::string> warnings;
  const auto files = collect(main, dir / "root", &warnings);
  EXPECT_EQ(names(files),
            (std::vector<std::u16string>{u"app.dll", u"linked.txt", u"sub\\file.txt"}));
  // Five is the size of the target's text "12345", so the link was followed and not measured
  // itself.
  EXPECT_EQ(files[1].size, 5u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find((dir / "root/sub/loop").string()), std::string::npos);
}

TEST(InputFiles, ErrorsNameTheFile) {
  ScratchDir dir;
  const fs::path main = dir.write("app.dll", "MZ");
  struct Case {
    std::string setup;  // file to create under its own root
    std::string expected;
  };
  // The long path has 2 + 4 * 250 + 4 + 20 = 1026 units, just over the limit, while its components
  // stay short enough for common file systems to create.
  const Case cases[] = {
      {"CON.txt", "reserved device name \"CON.txt\": "},
      {"dir/trailing.", "file name ends in a dot or a space: "},
      {"back\\slash", "backslash in a file name: "},
      {"bad\xff" "utf8", "file name is not valid UTF-8: "},
      {"d/" + std::string(250, 'x') + "/" + std::string(250, 'x') + "/" + std::string(250, 'x') +
           "/" + std::string(250, 'x') + "/" + std::string(20, 'x'),
       "name longer than 1023 UTF-16 units: "},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A root for each case keeps one bad file from causing the error expected of another.
    const fs::path root = dir / ("root" + std::to_string(index++));
    // The write helper is given a path relative to the scratch directory, such as "root0/CON.txt";
    // the path it returns is the one the message must end with.
    const fs::path file = dir.write(fs::relative(root, dir.path()) / c.setup, "x");
    EXPECT_EQ(collect_error(main, root), c.expected + file.string()) << c.setup;
  }
}

TEST(InputFiles, NamesDifferingOnlyInCaseCollide) {
  ScratchDir dir;
  const fs::path main = dir.write("App.dll", "MZ");
  // Both files can exist side by side only on a case-sensitive file system, which this test needs.
  dir.write("root/Readme.TXT", "1");
  dir.write("root/README.txt", "2");
  const std::string error = collect_error(main, dir / "root");
  // Just the prefix is compared, so the test does not fix which of the two names is reported
  // first.
  EXPECT_TRUE(error.starts_with("two names differ only in letter case: ")) << error;
  // The main library collides with a root file of the same name too.
  ScratchDir other;
  const fs::path other_main = other.write("lib/app.DLL", "MZ");
  other.write("root/APP.dll", "1");
  EXPECT_TRUE(collect_error(other_main, other / "root").starts_with("two names differ"));
}

TEST(InputFiles, MissingInputs) {
  ScratchDir dir;
  const fs::path main = dir.write("app.dll", "MZ");
  // A dangling link given as the main library counts as not found, whereas one inside the root has
  // a message of its own.
  fs::create_symlink(dir / "nowhere", dir.path() / "dangling.dll");
  dir.write("root/ok.txt", "1");
  fs::create_symlink(dir / "nowhere", dir / "root/dangling");
  EXPECT_EQ(collect_error(dir / "none.dll", std::nullopt),
            "main library not found: " + (dir / "none.dll").string());
  EXPECT_EQ(collect_error(dir / "dangling.dll", std::nullopt),
            "main library not found: " + (dir / "dangling.dll").string());
  EXPECT_EQ(collect_error(dir / "root", std::nullopt),
            "main library is not a regular file: " + (dir / "root").string());
  EXPECT_EQ(collect_error(main, dir / "app.dll"),
            "root is not a directory: " + (dir / "app.dll").string());
  EXPECT_EQ(collect_error(main, dir / "root"),
            "symbolic link points nowhere: " + (dir / "root/dangling").string());
}

}  // namespace
