// The run directory's template: which ones the packer takes, why it refuses
// the others, and how `list` finds the template again in a linked image.
#include <gtest/gtest.h>

#include "packer/settings/build_settings.h"
#include "packer/common/pack_error.h"
#include "packer/payload/reuse_manifest.h"
#include "packer/settings/run_dir_template.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Feeds templates to check_run_dir_template and check_settings and, for the refused ones in the
// tables, compares the whole message with the option's name and the quoted template. Reuse turns
// the main rule around: without it the template has to differ from run to run, with it the same
// placeholders are refused. The later tests look at what a build leaves behind.
// find_run_dir_template searches image bytes for the tagged text outside the payload's range, and
// list, run on real builds, shows the template, its fallbacks and the payload digest that reuse
// appends.
TEST(RunDirTemplate, AcceptsTemplatesThatMakeEachRunItsOwnDirectory) {
  // Placeholder names match in any letter case, and one of {PID}, {RANDOM} or {TIME} is enough to
  // tell runs apart.
  const char* const accepted[] = {
      "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}",
      "{temp}\\custom_{pid}_{Random}",
      "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}\\run_{TIME}",
      "{HOME}\\runs\\{FILE_VERSION}_{PRODUCT_VERSION}_{PID}",
      "D:\\runs\\x}_{RANDOM}",  // a lone "}" is text, as in the launcher
      // A drive's colon is the one Windows takes, also behind the long-path prefix.
      "d:/runs/{PID}",
      "\\\\?\\D:\\runs\\{PID}",
  };
  for (const char* spec : accepted) EXPECT_NO_THROW(check_run_dir_template(spec)) << spec;
}

// Builds the middle of a refusal. Callers pass printable characters with their quotes and a
// control character as its code, since it could not be read in the message.
std::string forbidden(const std::string& character) {
  return "has " + character + ", which Windows forbids in a path (leave it out)";
}

TEST(RunDirTemplate, RefusesWhatTheLauncherCouldNotUseNamingTheReason) {
  const std::string unique =
      "makes no directory of its own for each run (it needs {PID}, {RANDOM} or {TIME}; "
      "a directory shared by the runs needs --reuse)";
  // The rows with a forbidden character also hold {PID}, so the missing-uniqueness rule cannot be
  // what refuses them. {PIDS} shows the order of the checks: the unknown name is reported,
  // although the template has no per-run placeholder either. In "{{PID}" the first brace is
  // reported as open, whatever follows it.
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
      // Characters Windows refuses in a path: the launcher could never make
      // the directory, so the build names the character instead.
      {"{TEMP}\\app|{PID}", forbidden("\"|\"")},
      {"{TEMP}\\<app>_{PID}", forbidden("\"<\"")},
      {"{TEMP}\\app\"{PID}", forbidden("\"\"\"")},
      {"{TEMP}\\app?{PID}", forbidden("\"?\"")},
      {"{TEMP}\\app*_{PID}", forbidden("\"*\"")},
      {"{TEMP}\\D:\\app_{PID}", forbidden("\":\"")},
      {"{TEMP}:{PID}", forbidden("\":\"")},
      {"{TEMP}\\app\t{PID}", forbidden("the control character 0x09")},
      {"{TEMP}\\app\x1f{PID}", forbidden("the control character 0x1F")},
  };
  for (const auto& [spec, reason] : cases) {
    try {
      check_run_dir_template(spec);
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << spec;
    } catch (const UsageError& error) {
      // The template is quoted exactly as given; for the empty one the message ends in a pair of
      // quotes with nothing between them.
      EXPECT_EQ(error.what(), "--run-dir " + reason + ": \"" + spec + "\"");
    }
  }
}

// The second argument switches to the rules for reuse. {VERSION} and {FILE_VERSION} pass because
// they are the same on each run of one build.
TEST(RunDirTemplate, WithReuseEachRunMustFindTheSameDirectory) {
  for (const char* spec : {"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}", "{temp}\\lantern",
                           "D:\\apps\\{Product}_{FILE_VERSION}"})
    EXPECT_NO_THROW(check_run_dir_template(spec, true)) << spec;
  // The name comes back in the spelling of the template: {random} is reported in lower case, not
  // as {RANDOM}.
  const auto per_run = [](const std::string& name) {
    return "cannot use {" + name +
           "} with --reuse: it names another directory on every run, so none would ever be reused";
  };
  // The digest is appended to the last component, as in lantern-<digest>. After a closing slash of
  // either kind, or in an empty template, there is no component to append it to.
  const std::string no_last = "needs a last component to carry the payload's digest with --reuse";
  // {TIME_US} is refused here although it is not enough for uniqueness without reuse: it need not
  // differ between two runs, but it usually does, and that already defeats finding the directory
  // again.
  const std::pair<std::string, std::string> cases[] = {
      {"{TEMP}\\app_{PID}", per_run("PID")},
      {"{TEMP}\\app_{random}", per_run("random")},
      {"{CACHE_DIR}\\{TIME}\\app", per_run("TIME")},
      {"{TEMP}\\app_{TIME_US}", per_run("TIME_US")},
      {"{CACHE_DIR}\\app\\", no_last},
      {"{CACHE_DIR}/app/", no_last},
      {"{CACHE_DIR}\\app|x", forbidden("\"|\"")},
      {"", no_last},
      // The other refusals hold with --reuse too.
      {"{TEMP}\\app_{PIDS}", "has an unknown placeholder {PIDS}"},
      {"{PROGRAM_DIR}\\app",
       "cannot use {PROGRAM_DIR}: the child sees argument 0 as the full path, so it would look "
       "for another directory"},
  };
  for (const auto& [spec, reason] : cases) {
    try {
      check_run_dir_template(spec, true);
      ADD_FAILURE() << "accepted: " << spec;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), "--run-dir " + reason + ": \"" + spec + "\"");
    }
  }
}

TEST(RunDirTemplate, ReuseHasADefaultTemplateOfItsOwn) {
  BuildSettings settings;
  settings.reuse = true;
  // The default names are refused with reuse, so check_settings below needs a product of its own
  // to pass.
  settings.product = "Lantern";
  EXPECT_EQ(run_dir_template(settings), "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}");
  EXPECT_NO_THROW(check_settings(settings));
  // A template given outright is not swapped for the reuse default; it is checked as it stands and
  // refused.
  settings.run_dir = default_run_dir_template;
  EXPECT_THROW(check_settings(settings), UsageError);
  BuildSettings keep_alone;
  keep_alone.keep_other_versions = true;
  try {
    check_settings(keep_alone);
    ADD_FAILURE() << "--keep-other-versions accepted without --reuse";
  } catch (const UsageError& error) {
    // Both sides are C strings, which EXPECT_EQ would compare by address.
    EXPECT_STREQ(error.what(), "--keep-other-versions needs --reuse");
  }
}

// With the default company and product, every application built with
// --reuse and the default template would share one directory, each start
// removing the other's: a name of its own is needed.
TEST(RunDirTemplate, ReuseNeedsANameOfTheApplicationsOwn) {
  const std::string refusal =
      "--reuse needs a name of the application's own: give --company or --product, or a "
      "--run-dir template (with the default names every such application shares one "
      "directory)";
  // An absent name keeps the default of BuildSettings. The second row sets both names and is still
  // refused, so the check goes by their values and not by whether they were given. One name that
  // differs is enough, and so is a template.
  struct Case {
    std::optional<std::string> company, product, run_dir;
    bool accepted;
  } cases[] = {
      {{}, {}, {}, false},
      {"Marrowfield", "Marrowfield Lanternkeep", {}, false},
      {"Lantern Works", {}, {}, true},
      {{}, "Lantern", {}, true},
      {{}, {}, "{CACHE_DIR}\\lantern", true},
  };
  for (const Case& c : cases) {
    BuildSettings settings;
    settings.reuse = true;
    if (c.company) settings.company = *c.company;
    if (c.product) settings.product = *c.product;
    settings.run_dir = c.run_dir;
    try {
      check_settings(settings);
      EXPECT_TRUE(c.accepted) << "accepted: " << settings.company << " / " << settings.product;
    } catch (const UsageError& error) {
      EXPECT_FALSE(c.accepted) << error.what();
      EXPECT_EQ(error.what(), refusal);
    }
  }
  // Through the command line, before anything is written.
  ScratchDir dir;
  const fs::path main = dir.write("app/main.dll", pattern_bytes(500, 7));
  // Neither name nor template is given, which is the first row of the table above.
  const ProgramRun build = run_packer({"build", "--main", main.string(), "-o",
                                       (dir / "app.exe").string(), "--sdk", QORVEL_STANDIN_SDK,
                                       "--level", "1", "--quiet", "--reuse"});
  EXPECT_EQ(build.status, 2);
  EXPECT_EQ(build.err, "qorvel-pack: " + refusal + "\n");
  EXPECT_FALSE(fs::exists(dir / "app.exe"));
}

TEST(RunDirTemplate, CheckedWithTheOtherSettings) {
  BuildSettings settings;
  EXPECT_EQ(run_dir_template(settings), "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
  EXPECT_NO_THROW(check_settings(settings));
  settings.run_dir = "{TEMP}\\shared";
  EXPECT_THROW(check_settings(settings), UsageError);
  // {PID} makes the directory unique, so only the invalid byte is left to refuse.
  settings.run_dir = "{TEMP}\\\xff_{PID}";
  EXPECT_THROW(check_settings(settings), UsageError);
}

// Fallbacks follow the run directory's rules, and their own option is named
// when one breaks them; there are at most eight.
TEST(RunDirTemplate, FallbacksFollowTheSameRulesUpToEight) {
  // Eight equal fallbacks pass, so repeats are allowed and the limit is on the count alone. In the
  // third row the first fallback is good and the second is not: each one is checked, and the
  // message quotes the one that failed.
  struct Case {
    std::vector<std::string> fallbacks;
    bool reuse;
    std::string error;  // empty: accepted
  } cases[] = {
      {std::vector<std::string>(8, "{TEMP}\\f_{PID}"), false, ""},
      {std::vector<std::string>(9, "{TEMP}\\f_{PID}"), false,
       "--run-dir-fallback may be given at most 8 times"},
      {{"{TEMP}\\f_{PID}", "{TEMP}\\shared"}, false,
       "--run-dir-fallback makes no directory of its own for each run (it needs {PID}, {RANDOM} "
       "or {TIME}; a directory shared by the runs needs --reuse): \"{TEMP}\\shared\""},
      {{"{TEMP}\\f_{PID}"}, true,
       "--run-dir-fallback cannot use {PID} with --reuse: it names another directory on every "
       "run, so none would ever be reused: \"{TEMP}\\f_{PID}\""},
      {{"{TEMP}\\\xff_{PID}"}, false, "--run-dir-fallback is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    BuildSettings settings;
    settings.reuse = c.reuse;
    // Reuse needs a usable main template. This one satisfies its rules, so that a refusal can only
    // come from the fallback.
    if (c.reuse) settings.run_dir = "{TEMP}\\lantern";
    settings.run_dir_fallbacks = c.fallbacks;
    try {
      check_settings(settings);
      // Reached only when nothing was thrown, which is right just for the rows without an error
      // text.
      EXPECT_EQ(c.error, "") << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

// The template as the object writes it: the tag, then UTF-16 text.
std::string tagged(const std::u16string& spec) {
  std::string bytes(run_dir_tag);
  // The added zero unit is the terminator that the search needs to accept the text.
  for (const char16_t unit : spec + u'\0') {
    // Low byte first: U+00E9 is stored as E9 00.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(RunDirTemplate, FoundInAnImageButNeverInsideThePayload) {
  // The planted template is complete, tag and terminator included, so only its position can rule
  // it out.
  const std::string payload = "VQZ" + tagged(u"{TEMP}\\planted_{PID}") + "more";
  const std::string image = "MZ..." + payload + "..." + tagged(u"{CACHE_DIR}\\\u00e9_{PID}") + "PE";
  const auto* data = reinterpret_cast<const uint8_t*>(image.data());
  // "MZ..." is five bytes long, so the payload starts at 5, and to is the offset just behind it.
  const size_t from = 5, to = 5 + payload.size();
  // The planted tag comes first in the image and has to be skipped. The result is UTF-8: the unit
  // 00E9 comes back as C3 A9.
  EXPECT_EQ(find_run_dir_template(data, image.size(), from, to), "{CACHE_DIR}\\\xc3\xa9_{PID}");
  // Without the tag outside the payload there is nothing to report.
  EXPECT_EQ(find_run_dir_template(data, to + 3, from, to), std::nullopt);
  // Cut short before its terminator: not a template.
  EXPECT_EQ(find_run_dir_template(data, image.size() - 4, from, to), std::nullopt);
}

// Builds app.exe from main.dll alone with the options and returns what
// `list` says after the subsystem line.
std::string listed_settings(const ScratchDir& dir, const fs::path& main,
                            const std::vector<std::string>& options) {
  const std::string listed = list_of_build(dir, main, options);
  const size_t at = listed.find("subsystem: GUI\n");
  // 15 is the length of "subsystem: GUI" with its newline. Without that line the whole listing is
  // returned, to be shown by the failed comparison.
  return at == std::string::npos ? listed : listed.substr(at + 15);
}

TEST(RunDirTemplate, ListShowsTheTemplateOfABuiltExecutableAndWhetherItReusesIt) {
  ScratchDir dir;
  const fs::path main = dir.write("app/main.dll", pattern_bytes(500, 7));
  // The digest can match only if this payload is byte for byte the one the build makes: the same
  // single file, no root and the same compression.
  const Bytes payload = pack(dir, main, std::nullopt, fast_compression());
  const std::string digest = payload_digest(payload.data(), payload.size());
  // The template is listed as typed, {time} in lower case included, with its placeholders left for
  // the launcher to fill in. The digest goes behind the last component, after a hyphen.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "run directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\nreuse: no\n"},
      {{"--run-dir", "{CACHE_DIR}\\Lantern \xc3\x96l\\run_{time}"},
       "run directory: {CACHE_DIR}\\Lantern \xc3\x96l\\run_{time}\nreuse: no\n"},
      {{"--reuse", "--product", "Lantern"},
       "run directory: {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-" + digest + "\nreuse: yes\n"},
      {{"--reuse", "--keep-other-versions", "--run-dir", "{HOME}\\apps\\lantern"},
       "run directory: {HOME}\\apps\\lantern-" + digest + "\nreuse: yes, other versions kept\n"},
      {{"--reuse", "--product", "Lantern", "--reuse-check", "contents"},
       "run directory: {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-" + digest +
           "\nreuse: yes, contents checked\n"},      // The fallbacks in the order given, each with the digest when reused.
      {{"--run-dir-fallback", "D:\\apps\\run_{PID}", "--run-dir-fallback", "{HOME}\\r_{RANDOM}"},
       "run directory: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\n"
       "run directory fallback: D:\\apps\\run_{PID}\n"
       "run directory fallback: {HOME}\\r_{RANDOM}\nreuse: no\n"},
      {{"--reuse", "--run-dir", "{HOME}\\apps\\lantern", "--run-dir-fallback", "D:\\lantern"},
       "run directory: {HOME}\\apps\\lantern-" + digest + "\nrun directory fallback: D:\\lantern-" +
           digest + "\nreuse: yes\n"},
  };
  // Compares just the start, because list goes on with other lines after these.
  for (const auto& [options, lines] : cases)
    EXPECT_EQ(listed_settings(dir, main, options).substr(0, lines.size()), lines);
}

// The digest names the payload: the same payload gives the same directory,
// one changed byte another, whatever the version says.
TEST(RunDirTemplate, ReusedDirectoryNamesFollowThePayload) {
  ScratchDir dir;
  const fs::path main = dir.write("app/main.dll", pattern_bytes(500, 7));
  const std::string first = listed_settings(dir, main, {"--reuse", "--product", "Lantern"});
  EXPECT_EQ(listed_settings(dir, main, {"--reuse", "--product", "Lantern"}), first);
  Bytes changed = pattern_bytes(500, 7);
  // Flips one bit and keeps the size, so only the contents can change the digest.
  changed[250] ^= 1;
  dir.write("app/main.dll", changed);
  const std::string second = listed_settings(dir, main, {"--reuse", "--product", "Lantern"});
  EXPECT_NE(second, first);
  // Up to the first hyphen stands the template, equal in both; what differs begins with the
  // digest.
  EXPECT_EQ(second.substr(0, second.find('-')), first.substr(0, first.find('-')));
}

}  // namespace
