// Stored arguments, variables and working directory (--arg, --env, --cwd):
// which texts the packer takes, why it refuses the others, and how `list`
// shows them again from a linked image.
#include <gtest/gtest.h>

#include "packer/common/pack_error.h"
#include "packer/settings/app_command.h"
#include "packer/settings/build_settings.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Each text here must pass check_app_command without an exception. Together they fix the tolerant
// side of the syntax: placeholder names match in either case, they may stand in the middle of a
// text, and an empty argument is an argument like another.
TEST(AppCommand, TakesTextsOfTheLaunchersPlaceholders) {
  AppCommand command;
  // A "}" with no "{" before it is plain text, so "a}b" passes, while an unclosed "{" is refused
  // in the next test. Quotes are taken as they are.
  command.arguments = {"{RUN_DIR}\\app\\main.js", "{launcher_dir}\\data", "{Launcher}",
                       "--cache={CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}",
                       "{TEMP} {HOME} {PID} {RANDOM} {TIME} {TIME_US}", "a}b", "", "\"quoted\""};
  // The name ends at the first "=", so "A=b=c" sets A to "b=c" and "EMPTY=" has an empty value.
  // The name qorvel passes because the reserved prefix is QORVEL_ with its underscore.
  command.environment = {"NODE_PATH={RUN_DIR}\\node_modules", "EMPTY=", "A=b=c",
                         "qorvel=not the launcher's"};
  EXPECT_NO_THROW(check_app_command(command));
}

// Each case holds one bad text, so the message can only be about that text. The whole message is
// compared, including the option's name in front and the refused text quoted at the end.
TEST(AppCommand, RefusesWhatTheLauncherCouldNotUseNamingTheReason) {
  // The tail starts with the closing brace because the case below joins it straight after
  // "{PROGRAM_DIR".
  const std::string argument_zero =
      "}: it comes from argument 0, which differs between the launcher and its child; "
      "{LAUNCHER} and {LAUNCHER_DIR} name the executable";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string message;
  };
  // A doubled "{{" is no escape: in "{{RUN_DIR}" the first brace counts as not closed although a
  // "}" follows later. In "=C:=D:\" the first "=" is at position 0, so the name is empty and the
  // text is refused like "=x".
  const Case cases[] = {
      // The run directory template's messages, under the option's name.
      {{"{RUN_DIRS}\\x"}, {}, "--arg has an unknown placeholder {RUN_DIRS}: \"{RUN_DIRS}\\x\""},
      {{"{}"}, {}, "--arg has an unknown placeholder {}: \"{}\""},
      {{"{RUN_DIR\\x"}, {}, "--arg has a \"{\" that is not closed: \"{RUN_DIR\\x\""},
      {{"{{RUN_DIR}"}, {}, "--arg has a \"{\" that is not closed: \"{{RUN_DIR}\""},
      {{"{PROGRAM_DIR}\\x"}, {}, "--arg cannot use {PROGRAM_DIR" + argument_zero + ": \"{PROGRAM_DIR}\\x\""},
      {{"\xff"}, {}, "--arg is not valid UTF-8: \"\xff\""},
      {{}, {"X={NOPE}"}, "--env has an unknown placeholder {NOPE}: \"X={NOPE}\""},
      {{}, {"X={RUN_DIR"}, "--env has a \"{\" that is not closed: \"X={RUN_DIR\""},
      {{}, {"NAME"}, "--env needs NAME=VALUE: \"NAME\""},
      {{}, {"=C:=D:\\"}, "--env needs a name without \"=\" before the \"=\": \"=C:=D:\\\""},
      {{}, {"=x"}, "--env needs a name without \"=\" before the \"=\": \"=x\""},
      {{}, {"QORVEL_ONEFILE_PARENT=1"},
       "--env cannot set QORVEL_ONEFILE_PARENT: names starting QORVEL_ are the launcher's: "
       "\"QORVEL_ONEFILE_PARENT=1\""},
      // Windows compares names without regard to case.
      {{}, {"qorvel_original_argv0="},
       "--env cannot set qorvel_original_argv0: names starting QORVEL_ are the launcher's: "
       "\"qorvel_original_argv0=\""},
  };
  // A text that is wrongly accepted reaches ADD_FAILURE, which records the failure and lets the
  // remaining cases run. An exception other than UsageError is not caught here and fails the test.
  for (const Case& c : cases) {
    AppCommand command;
    command.arguments = c.arguments;
    command.environment = c.environment;
    try {
      check_app_command(command);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// The launcher expands each stored text into a buffer of 32,767 units (and
// one for the terminator); the packer counts every placeholder at the
// longest value the launcher gives it, the build's own texts as they are.
TEST(AppCommand, CountsEachPlaceholderAtItsLongestValue) {
  // The product name is 8 bytes of UTF-8 but 7 UTF-16 units, because its first letter takes two
  // bytes and one unit. A count made in bytes would therefore give 8 for {product} and fail the
  // last case.
  const AppTextNames names = {"Co", "\xc3\x96l Lamp", "1.2.3.4"};
  // Text outside placeholders counts unit by unit: "plain " is 6, the accented letter and the
  // space make 8, and the surrogate pair brings it to 10. In "{temp}\x" the two characters after
  // the placeholder add 2 to its 4095.
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"plain \xc3\x96 \xf0\x9f\x94\xa6", 10},  // a surrogate pair is two units
      {"a}b{RUN_DIR}", 3 + 4095},
      {"{temp}\\x", 4095 + 2},
      {"{LAUNCHER}{Launcher_Dir}", 2 * 4096},
      {"{HOME}{CACHE_DIR}", 2 * 260},
      {"{PID}{TIME}{TIME_US}{RANDOM}", 10 + 19 + 6 + 11},
      {"{COMPANY}{product}{VERSION}{FILE_VERSION}{PRODUCT_VERSION}", 2 + 7 + 3 * 7},
  };
  for (const auto& [text, longest] : cases)
    EXPECT_EQ(longest_expansion(text, names), longest) << text;
}

// The cases come in pairs around the limit: 32767 units are taken and 32768 refused. The message
// has to state the computed length, so a wrong count shows even where the refusal itself is right.
TEST(AppCommand, RefusesATextTheLauncherCouldNotExpand) {
  // At 20000 units the product name fits once but not twice. "{PRODUCT}" with 12767 more units is
  // exactly 32767, while "P=" and two product names make 2 + 40000 = 40002.
  const AppTextNames names = {"Co", std::string(20000, 'p'), "1.2.3.4"};
  // Builds the expected message from the three parts that differ between cases: the option, the
  // computed length and the text.
  auto refused = [](const std::string& option, const std::string& longest,
                    const std::string& text) {
    return option + " can expand to " + longest +
           " UTF-16 units with each placeholder at its longest, more than the 32767 the "
           "launcher expands: \"" + text + "\"";
  };
  // Eight paths of 4,095 units leave 7 for the rest.
  std::string eight_dirs;
  for (int i = 0; i < 8; ++i) eight_dirs += "{RUN_DIR}";
  // Two units short of the limit, which leaves room for "N=" and no more: "N=" gives 32767, "NN="
  // gives 32768.
  const std::string x32765(32765, 'x');
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string message;  // empty: taken
  };
  const Case cases[] = {
      {{x32765 + "xx"}, {}, ""},
      {{x32765 + "xxx"}, {}, refused("--arg", "32768", x32765 + "xxx")},
      {{eight_dirs + "1234567"}, {}, ""},
      {{"ok", eight_dirs + "12345678"}, {}, refused("--arg", "32768", eight_dirs + "12345678")},
      // The name and the "=" count: the launcher keeps the name beside the value.
      {{}, {"N=" + x32765}, ""},
      {{}, {"NN=" + x32765}, refused("--env", "32768", "NN=" + x32765)},
      // The build's own texts as long as they are.
      {{"{PRODUCT}" + std::string(12767, 'x')}, {}, ""},
      {{}, {"P={Product}{PRODUCT}"}, refused("--env", "40002", "P={Product}{PRODUCT}")},
  };
  // An empty message stands for a text that must be taken, and both directions are checked. A text
  // accepted by mistake fails on its non-empty message, and one refused by mistake fails because
  // what() is compared with the empty string.
  for (const Case& c : cases) {
    AppCommand command;
    command.arguments = c.arguments;
    command.environment = c.environment;
    try {
      check_app_text_lengths(command, names);
      EXPECT_EQ(c.message, "") << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// check_settings has to cover both checks tested above, the one on the syntax and names and the
// one on the expanded lengths.
TEST(AppCommand, CheckedWithTheOtherSettings) {
  BuildSettings settings;
  // Refused for its reserved name alone. The list is replaced before the length cases, since this
  // entry would make those throw as well.
  settings.command.environment = {"QORVEL_X=1"};
  EXPECT_THROW(check_settings(settings), UsageError);
  // The length against the settings' own product name.
  settings.command.environment = {"P={PRODUCT}"};
  // "P=" adds 2 units, so a product name of 32766 gives 32768 and is refused, while 32765 gives
  // exactly 32767 and passes.
  settings.product = std::string(32766, 'p');
  EXPECT_THROW(check_settings(settings), UsageError);
  settings.product = std::string(32765, 'p');
  EXPECT_NO_THROW(check_settings(settings));
}

// The same refusals seen from outside, through the packer's own process: exit status 2, one
// message on the error stream and no executable.
TEST(AppCommand, PackerCommandLineRefusesBeforeWritingAnything) {
  ScratchDir dir;
  const fs::path main = dir.write("app/main.dll", pattern_bytes(500, 7));
  // Options are given both as two words and joined by "=", as in "--env=PATH", where only the
  // first "=" separates option from value. PATH is then the whole text and lacks the "=" that a
  // variable needs.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--cwd", "here"},
       "qorvel-pack: --cwd needs inherit, run-dir, program-dir or launcher-dir, got \"here\"\n"},
      {{"--arg", "{RUN_DIR"}, "qorvel-pack: --arg has a \"{\" that is not closed: \"{RUN_DIR\"\n"},
      {{"--env=PATH"}, "qorvel-pack: --env needs NAME=VALUE: \"PATH\"\n"},
      {{"--arg", std::string(40000, 'x')},
       "qorvel-pack: --arg can expand to 40000 UTF-16 units with each placeholder at its "
       "longest, more than the 32767 the launcher expands: \"" +
           std::string(40000, 'x') + "\"\n"},
  };
  for (const auto& [options, message] : cases) {
    // Apart from the options under test the command line is complete, so the refusal can't come
    // from a missing main library, output or SDK.
    std::vector<std::string> args = {"build", "--main", main.string(), "-o",
                                     (dir / "app.exe").string(), "--sdk", QORVEL_STANDIN_SDK};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun run = run_packer(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message);
    EXPECT_FALSE(fs::exists(dir / "app.exe"));
  }
}

// What `list` says from the working directory's line on, after building
// app.exe from main.dll with the options.
std::string listed_command(const ScratchDir& dir, const fs::path& main,
                           const std::vector<std::string>& options) {
  const std::string listed = list_of_build(dir, main, options);
  const size_t at = listed.find("reuse: ");
  // Without the "reuse: " line the whole listing is returned, so the failed comparison shows what
  // was printed instead.
  if (at == std::string::npos) return listed;
  // Starts after the line break that ends the "reuse: " line, so that line itself is left out.
  std::string rest = listed.substr(listed.find('\n', at) + 1);
  // Cuts before the signature line. If that text is absent, find gives npos and the rest is kept
  // whole.
  rest = rest.substr(0, rest.find("not signed"));
  // Other settings' lines (the progress window's) are not this test's.
  std::string lines;
  for (size_t from = 0; from < rest.size();) {
    const size_t end = rest.find('\n', from);
    // The line keeps its "\n", hence the + 1. A last line without one is taken to the end of the
    // text, because npos as a count means all that is left.
    const std::string line = rest.substr(from, end == std::string::npos ? end : end + 1 - from);
    // rfind with position 0 can only match at the start, so this is a test for the prefix.
    if (line.rfind("progress window: ", 0) != 0) lines += line;
    // Must come before the next step: npos + 1 wraps around to 0 and the loop would start over
    // without end.
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// The listing groups its lines by kind, arguments, then variables, then the working directory,
// however the options were mixed. Within a kind they keep the order of the command line.
TEST(AppCommand, ListShowsTheArgumentsVariablesAndWorkingDirectoryInOrder) {
  ScratchDir dir;
  const fs::path main = dir.write("app/main.dll", pattern_bytes(500, 7));
  // An empty argument still gets its line, and quotes are shown without escaping. When --cwd is
  // given twice the last one counts, so launcher-dir followed by inherit lists inherit.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "working directory: inherit\n"},
      {{"--arg", "{RUN_DIR}\\app\\main.js", "--env", "NODE_PATH={RUN_DIR}\\m", "--arg", "",
        "--arg", "\xc3\x96l \"x\"", "--env", "GONE=", "--cwd", "program-dir"},
       "argument: {RUN_DIR}\\app\\main.js\nargument: \nargument: \xc3\x96l \"x\"\n"
       "environment: NODE_PATH={RUN_DIR}\\m\nenvironment: GONE=\n"
       "working directory: program-dir\n"},
      {{"--cwd", "run-dir"}, "working directory: run-dir\n"},
      {{"--cwd=launcher-dir", "--cwd", "inherit"}, "working directory: inherit\n"},
      {{"--cwd", "launcher-dir", "--reuse", "--product", "Listed"}, "working directory: launcher-dir\n"},
  };
  for (const auto& [options, lines] : cases) EXPECT_EQ(listed_command(dir, main, options), lines);
}

}  // namespace
