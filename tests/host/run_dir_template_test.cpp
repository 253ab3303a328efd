// The run directory's template: which ones the packer takes, why it refuses
// the others, and how `list` finds the template again in a linked image.
#include <gtest/gtest.h>

#include "packer/build_settings.h"
#include "packer/pack_error.h"
#include "packer/run_dir_template.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// One placeholder that differs between runs is enough, as the case with only {TIME} shows, and
// names match in any mix of upper and lower case.
TEST(RunDirTemplate, AcceptsTemplatesThatMakeEachRunItsOwnDirectory) {
  const char* const accepted[] = {
      "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}",
      "{temp}\\custom_{pid}_{Random}",
      "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}\\run_{TIME}",
      "{HOME}\\runs\\{FILE_VERSION}_{PRODUCT_VERSION}_{PID}",
      "D:\\runs\\x}_{RANDOM}",  // a lone "}" is text, as in the launcher
  };
  for (const char* spec : accepted) EXPECT_NO_THROW(check_run_dir_template(spec)) << spec;
}

TEST(RunDirTemplate, RefusesWhatTheLauncherCouldNotUseNamingTheReason) {
  const std::string unique =
      "makes no directory of its own for each run (it needs {PID}, {RANDOM} or {TIME}; "
      "a directory shared by the runs needs --reuse)";
  // Each refused template is paired with the middle part of its message. Names are compared
  // without trimming, so "{ PID}" is unknown, and a second "{" before the "}" leaves the first one
  // unclosed. The last two contain {PID}, so they are refused for the other placeholder alone,
  // which the message repeats in the case it was typed.
  const std::pair<std::string, std::string> cases[] = {
      {"{TEMP}\\app", unique},
      {"", unique},
      // Microseconds within the second repeat every second.
      {"{TEMP}\\app_{TIME_US}", unique},
      // A unique-run name that is no placeholder does not count.
      {"{TEMP}\\PID_RANDOM", unique},
      {"{TEMP}\\app_{PIDS}", "has an unknown placeholder {PIDS}"},
      {"{TEMP}\\app_{ PID}", "has an unknown placeholder { PID}"},
      {"{TEMP}\\app{}_{PID}", "has an unknown placeholder {}"},
      {"{TEMP}\\app_{PID", "has a \"{\" that is not closed"},
      {"{TEMP}\\{{PID}", "has a \"{\" that is not closed"},
      {"{PROGRAM_DIR}\\run_{PID}",
       "cannot use {PROGRAM_DIR}: the child sees argument 0 as the full path, so it would look "
       "for another directory"},
      {"{TEMP}\\{program_base}_{PID}",
       "cannot use {program_base}: the child sees argument 0 as the full path, so it would look "
       "for another directory"},
  };
  for (const auto& [spec, reason] : cases) {
    try {
      check_run_dir_template(spec);
      ADD_FAILURE() << "accepted: " << spec;
    } catch (const UsageError& error) {
      // The whole message is compared, with the offending template quoted at its end, for example:
      // --run-dir has an unknown placeholder {}: "{TEMP}\app{}_{PID}". A different exception type
      // would not be caught here and would fail the test.
      EXPECT_EQ(error.what(), "--run-dir " + reason + ": \"" + spec + "\"");
    }
  }
}

// With no run_dir set, the default template is returned and passes the check.
TEST(RunDirTemplate, CheckedWithTheOtherSettings) {
  BuildSettings settings;
  EXPECT_EQ(run_dir_template(settings), "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
  EXPECT_NO_THROW(check_settings(settings));
  settings.run_dir = "{TEMP}\\shared";
  EXPECT_THROW(check_settings(settings), UsageError);
  // This one has {PID}, so uniqueness cannot be the reason it is refused; the byte 0xFF never
  // occurs in valid UTF-8.
  settings.run_dir = "{TEMP}\\\xff_{PID}";
  EXPECT_THROW(check_settings(settings), UsageError);
}

// The template as the object writes it: the tag, then UTF-16 text.
std::string tagged(const std::u16string& spec) {
  std::string bytes(run_dir_tag);
  // The added zero unit makes the loop write the terminator too, as two zero bytes. Each unit goes
  // low byte first: U+00E9 becomes E9 00.
  for (const char16_t unit : spec + u'\0') {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The planted template comes first in the image, so a search that ignored the payload's bounds
// would return it instead of the real one.
TEST(RunDirTemplate, FoundInAnImageButNeverInsideThePayload) {
  const std::string payload = "VQZ" + tagged(u"{TEMP}\\planted_{PID}") + "more";
  const std::string image = "MZ..." + payload + "..." + tagged(u"{CACHE_DIR}\\\u00e9_{PID}") + "PE";
  const auto* data = reinterpret_cast<const uint8_t*>(image.data());
  // The "MZ..." prefix is 5 bytes long, so the payload occupies the half-open range from 5 to 5
  // plus its size.
  const size_t from = 5, to = 5 + payload.size();
  // The result is UTF-8: the stored unit 00E9 comes back as the two bytes C3 A9.
  EXPECT_EQ(find_run_dir_template(data, image.size(), from, to), "{CACHE_DIR}\\\xc3\xa9_{PID}");
  // Without the tag outside the payload there is nothing to report.
  EXPECT_EQ(find_run_dir_template(data, to + 3, from, to), std::nullopt);
  // Cut short before its terminator: not a template.
  EXPECT_EQ(find_run_dir_template(data, image.size() - 4, from, to), std::nullopt);
}

TEST(RunDirTemplate, ListShowsTheTemplateOfABuiltExecutable) {
  ScratchDir dir;
  const fs::path main = dir.write("app/main.dll", pattern_bytes(500, 7));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "run directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\n"},
      {{"--run-dir", "{CACHE_DIR}\\Lantern \xc3\x96l\\run_{time}"},
       "run directory: {CACHE_DIR}\\Lantern \xc3\x96l\\run_{time}\n"},
  };
  for (const auto& [options, line] : cases) {
    std::vector<std::string> args = {"build",  "--main", main.string(), "-o",
                                     (dir / "app.exe").string(), "--sdk", QORVEL_STANDIN_SDK,
                                     "--level", "1", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun build = run_packer(args);
    ASSERT_EQ(build.status, 0) << build.err;
    const ProgramRun list = run_packer({"list", (dir / "app.exe").string()});
    EXPECT_EQ(list.status, 0) << list.err;
    // Searching for both lines as one string also requires the template to follow directly after
    // the subsystem line.
    EXPECT_NE(list.out.find("subsystem: GUI\n" + line), std::string::npos) << list.out;
  }
}

}  // namespace
