// Built executables read back as a whole: headers, imports and resources
// checked by tests/image/check_image.py (pefile), the entry point, a bad
// icon refused before anything is written, and byte-identical rebuilds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "packer/image/link.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the packer as a separate program and judges the executables it writes from outside, with a
// Python checker, binutils and byte comparison. Each test gets a scratch directory holding a main
// library of pattern bytes; build runs the packer under a chosen TMPDIR, and check_image passes
// the result to the checker. The settings list below serves both as packer options and, unchanged,
// as the checker's expectations, so the two programs must accept the same option names.
const std::vector<std::string> custom_settings = {
    "--company", "\xc3\x96lwerk & S\xc3\xb6hne", "--product", "Lantern Test \xf0\x9f\x94\xa6",
    "--version", "1.2.65535.40", "--internal-name", "lantern_test",
    "--original-filename", "lantern_test.exe"};

class ImageBuild : public ::testing::Test {
 protected:
  void SetUp() override { main_ = dir_.write("app/main.dll", pattern_bytes(20000, 77)); }

  // Builds dir_/<exe> with the stand-in SDK, the TMPDIR given and `extra` options.
  ProgramRun build(const std::string& exe, const std::vector<std::string>& extra,
                   const fs::path& temps) const {
    // Created up front, so the directory exists even when the packer stops early and a test can
    // still inspect it.
    fs::create_directories(temps);
    const char* previous = std::getenv("TMPDIR");
    // Copied into a string because setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was unset, which the restore below keeps apart from set but
    // empty.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("TMPDIR", temps.c_str(), 1);
    std::vector<std::string> args = {"build", "--main", main_.string(), "-o", (dir_ / exe).string(),
                                     "--sdk", QORVEL_STANDIN_SDK, "--level", "3", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramRun run = run_packer(args);
    if (saved) setenv("TMPDIR", saved->c_str(), 1); else unsetenv("TMPDIR");
    return run;
  }
  ProgramRun build(const std::string& exe, const std::vector<std::string>& extra = {}) const {
    return build(exe, extra, dir_ / "tmp");
  }

  static ProgramRun check_image(const fs::path& exe, const std::vector<std::string>& settings) {
    std::vector<std::string> argv = {"/usr/bin/python3", QORVEL_CHECK_IMAGE, exe.string()};
    argv.insert(argv.end(), settings.begin(), settings.end());
    return run_program(argv);
  }

  ScratchDir dir_;
  fs::path main_;
};

TEST_F(ImageBuild, DefaultSettingsGiveTheLauncherImage) {
  ASSERT_EQ(build("app.exe").status, 0);
  const ProgramRun check = check_image(dir_ / "app.exe", {});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ImageBuild, CustomSettingsAndIconReachTheResources) {
  std::vector<std::string> options = custom_settings;
  options.insert(options.end(), {"--icon", QORVEL_CUSTOM_ICON});
  ASSERT_EQ(build("custom.exe", options).status, 0);
  std::vector<std::string> expected = custom_settings;
  expected.insert(expected.end(), {"--icon", QORVEL_CUSTOM_ICON});
  const ProgramRun check = check_image(dir_ / "custom.exe", expected);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // The icon is compared too: an image with the built-in icon does not pass.
  ASSERT_EQ(build("builtin_icon.exe", custom_settings).status, 0);
  // The strings match this image and the icon is the one setting left out, so status 1 has to come
  // from the icon comparison.
  const ProgramRun builtin = check_image(dir_ / "builtin_icon.exe", expected);
  EXPECT_EQ(builtin.status, 1);
  EXPECT_NE(builtin.out.find("icon 7 bytes that differ"), std::string::npos) << builtin.out;
  // The checker does compare: the defaults do not describe this image.
  const ProgramRun defaults = check_image(dir_ / "custom.exe", {});
  EXPECT_EQ(defaults.status, 1);
  EXPECT_NE(defaults.out.find("string tables"), std::string::npos) << defaults.out;
  EXPECT_NE(defaults.out.find("fixed version info"), std::string::npos) << defaults.out;
}

TEST_F(ImageBuild, EntryPointIsTheWideGuiStartup) {
  std::vector<std::string> options = {"--keep-temps"};
  ASSERT_EQ(build("kept.exe", options).status, 0);
  // The scratch directory's name is not known beforehand, so it is taken from the listing; at(0)
  // throws if --keep-temps left nothing there.
  const fs::path work = dir_ / "tmp" / entries(dir_ / "tmp").at(0);
  // The same link without stripping, so the symbol can be looked up.
  LinkJob job{QORVEL_TEST_CC, QORVEL_STANDIN_SDK, work / "app.o", work / "resources.o", {}, work};
  std::vector<std::string> command = link_command(job, dir_ / "symbols.exe");
  command.erase(std::find(command.begin(), command.end(), "-s"));
  ASSERT_EQ(run_program(command).status, 0);

  const ProgramRun nm = run_program({QORVEL_TEST_NM, (dir_ / "symbols.exe").string()});
  const ProgramRun headers = run_program({QORVEL_TEST_OBJDUMP, "-f", (dir_ / "symbols.exe").string()});
  std::string symbol_address;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    // A matching nm line looks like "0000000140001000 T wWinMainCRTStartup". The spaces around T
    // demand a global code symbol with exactly this name, and the text before the first space is
    // the address. Its leading zeros stay, because it is compared as text with what objdump
    // prints.
    if (line.ends_with(" T wWinMainCRTStartup")) symbol_address = line.substr(0, line.find(' '));
  }
  ASSERT_FALSE(symbol_address.empty()) << nm.out;
  EXPECT_NE(headers.out.find("start address 0x" + symbol_address), std::string::npos)
      << headers.out << " symbol at " << symbol_address;
  // Shows that the packer's own link did strip: the same objects linked with symbols give a larger
  // file.
  EXPECT_LT(fs::file_size(dir_ / "kept.exe"), fs::file_size(dir_ / "symbols.exe"));
}

TEST_F(ImageBuild, UnusableIconIsRefusedBeforeAnythingIsWritten) {
  const fs::path icon = dir_.write("small.png", read_bytes(QORVEL_CUSTOM_ICON));
  // Keeps the first 100 bytes, so the file still begins like a PNG and the failure comes from
  // decoding it.
  fs::resize_file(icon, 100);
  const ProgramRun run = build("bad.exe", {"--icon", icon.string()});
  EXPECT_EQ(run.status, 1);
  // The prefix and the suffix are fixed, while the decoder's own reason between the parentheses is
  // left open.
  EXPECT_TRUE(run.err.starts_with("qorvel-pack: cannot decode the PNG (")) << run.err;
  EXPECT_TRUE(run.err.ends_with(": " + icon.string() + "\n")) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.exe"));
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(ImageBuild, RebuildsAreByteIdentical) {
  // Different thread counts, scratch directories, output names and clock
  // seconds: nothing of that may reach the image.
  std::vector<std::string> options = custom_settings;
  // The thread count must stay the last element, since options.back() replaces it for the second
  // build.
  options.insert(options.end(), {"--icon", QORVEL_CUSTOM_ICON, "--threads", "1"});
  ASSERT_EQ(build("first.exe", options, dir_ / "tmp1").status, 0);
  const auto second = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  // Sleeping to the next whole second makes timestamps of one-second resolution differ: a first
  // build ending at 12.7 is followed by a second starting at 13.0 or later.
  std::this_thread::sleep_until(second + std::chrono::seconds(1));
  options.back() = "2";
  ASSERT_EQ(build("second.exe", options, dir_ / "tmp2").status, 0);
  const Bytes first = read_bytes(dir_ / "first.exe");
  // Two empty files would also compare equal, so the first must have content.
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(first == read_bytes(dir_ / "second.exe"));

  ASSERT_EQ(build("plain1.exe").status, 0);
  ASSERT_EQ(build("plain2.exe", {"--threads", "3"}).status, 0);
  EXPECT_TRUE(read_bytes(dir_ / "plain1.exe") == read_bytes(dir_ / "plain2.exe"));
}

}  // namespace
