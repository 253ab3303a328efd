// The build command end to end against a stand-in launcher SDK: the image
// it links, the payload inside it, and what is left on disk.
#include <gtest/gtest.h>

#include <cstdlib>

#include "packer/image/link.h"
#include "packer/image/pe_image.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR of the packer runs at a directory the test can inspect.
class BuildTest : public ::testing::Test {
 protected:
  // Runs before each test, so each gets its own scratch directory with a main library of 3000
  // bytes and one data file of 5 bytes. The listing test relies on both sizes.
  void SetUp() override {
    // The value is copied into a string, because the pointer getenv returns need not stay valid
    // once setenv has changed the variable. nullopt records that it was not set at all.
    previous_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    fs::create_directories(temps_);
    // Set in this process and inherited by the packer runs it starts.
    setenv("TMPDIR", temps_.c_str(), 1);
    main_ = dir_.write("app/main.dll", pattern_bytes(3000, 41));
    dir_.write("app/data/readme.txt", "hello");
  }
  void TearDown() override {
    // A variable that was not set before is removed rather than set to an empty text, so tests
    // that run later in this process see the environment they started with.
    if (previous_) setenv("TMPDIR", previous_->c_str(), 1); else unsetenv("TMPDIR");
  }
  // Later tests edit this list by position: --sdk is at index 7 and its value at index 8. Options
  // added before them would shift those edits onto the wrong words.
  std::vector<std::string> build_args(const std::string& exe) const {
    return {"build", "--main", main_.string(), "--root", (dir_ / "app").string(), "-o",
            (dir_ / exe).string(), "--sdk", QORVEL_STANDIN_SDK, "--level", "1", "--quiet"};
  }

  // Must be declared before temps_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  ScratchDir dir_;
  fs::path temps_ = dir_ / "tmp";
  fs::path main_;
  std::optional<std::string> previous_;
};

// The basic success case: a silent run, an image that passes the packer's own check, and no
// working files left in the temporary directory.
TEST_F(BuildTest, LinksACheckedImageHoldingThePayload) {
  const ProgramRun run = run_packer(build_args("app.exe"));
  // ASSERT, since the checks below have nothing to look at without the image.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  const fs::path exe = dir_ / "app.exe";
  EXPECT_EQ(launcher_image_problem(exe), "");
  // The owner's execute bit has to be set on the file the build leaves.
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::is_empty(temps_));

  const ProgramRun list = run_packer({"list", exe.string()});
  EXPECT_EQ(list.status, 0) << list.err;
  // Sizes are right-aligned and names use backslashes although the build was given a path with
  // slashes. The two lines are searched as one text, so they must also follow each other directly.
  EXPECT_NE(list.out.find("          3000  main.dll\n             5  data\\readme.txt\n"),
            std::string::npos) << list.out;
}

// A raw payload replaces the packed files, so this build has neither --main nor --root.
TEST_F(BuildTest, RawPayloadIsEmbeddedByteForByte) {
  const Bytes raw = pattern_bytes(70001, 42);
  const fs::path raw_file = dir_.write("raw.bin", raw);
  const ProgramRun run = run_packer({"build", "--raw-payload", raw_file.string(), "-o",
                                     (dir_ / "raw.exe").string(), "--sdk", QORVEL_STANDIN_SDK,
                                     "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes exe = read_bytes(dir_ / "raw.exe");
  // Finds all 70001 bytes as one unbroken run, which would fail if they had been compressed, split
  // or changed on the way into the image.
  EXPECT_NE(std::search(exe.begin(), exe.end(), raw.begin(), raw.end()), exe.end());
  // Not a payload, so list reports that rather than guessing.
  EXPECT_EQ(run_packer({"list", (dir_ / "raw.exe").string()}).status, 1);
}

// The counterpart of the empty temporary directory in the first test: with --keep-temps the run
// leaves one directory there, holding the files of each step.
TEST_F(BuildTest, KeepTempsLeavesTheWorkingFiles) {
  std::vector<std::string> args = build_args("kept.exe");
  args.push_back("--keep-temps");
  ASSERT_EQ(run_packer(args).status, 0);
  // ASSERT, because the next line takes the first entry and would read past the end of an empty
  // list.
  ASSERT_EQ(entries(temps_).size(), 1u);
  EXPECT_EQ(entries(temps_ / entries(temps_)[0]),
            (std::vector<std::string>{"app.o", "app.s", "as.log", "link.log", "payload.bin", "resources.o"}));
}

// Runs the same arguments twice. The first run must fail on the compiler named in the environment,
// and the second must succeed with the SDK that only the environment names.
TEST_F(BuildTest, SdkAndCompilerFromTheEnvironment) {
  std::vector<std::string> args = build_args("env.exe");
  // Removes indexes 7 and 8 of build_args, the option and its value.
  args.erase(args.begin() + 7, args.begin() + 9);  // drop --sdk
  setenv("QORVEL_SDK", QORVEL_STANDIN_SDK, 1);
  setenv("QORVEL_CC", "qorvel-no-such-compiler", 1);
  const ProgramRun run = run_packer(args);
  // Has to go before the second run, which is to find the real compiler again.
  unsetenv("QORVEL_CC");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qorvel-pack: MinGW g++ driver not found (give --cc COMPILER or set QORVEL_CC): "
            "qorvel-no-such-compiler\n");
  EXPECT_FALSE(fs::exists(dir_ / "env.exe"));
  EXPECT_EQ(run_packer(args).status, 0);
  // Cleared by hand, since TearDown restores TMPDIR only and the variable would otherwise reach
  // later tests in this process.
  unsetenv("QORVEL_SDK");
  EXPECT_TRUE(fs::exists(dir_ / "env.exe"));
  EXPECT_TRUE(fs::is_empty(temps_));
}

// When the link fails, the linker's own words have to reach the user, followed by the packer's
// line with the exit status, and neither an executable nor working files may remain.
TEST_F(BuildTest, LinkFailureLeavesNoExecutable) {
  // Broken SDKs: one whose entry calls a function nobody defines, one
  // without any entry point.
  struct Case {
    const char* sdk;
    const char* source;
    std::string tool_output;
    std::string message;
  };
  // The tool output is given only as the symbol's name, the part that matters, so the linker's
  // exact wording is free to differ. The packer's own line is fixed in full.
  const Case cases[] = {
      {"undefined", "    .text\n    .globl wWinMainCRTStartup\nwWinMainCRTStartup:\n    call qorvel_missing\n",
       "qorvel_missing", "linking the launcher failed with exit status 1: " + std::string(QORVEL_TEST_CC)},
      {"no-entry", "    .text\n", "wWinMainCRTStartup",
       "linking the launcher failed with exit status 1: " + std::string(QORVEL_TEST_CC)},
  };
  for (const Case& c : cases) {
    const fs::path sdk = dir_ / c.sdk;
    fs::create_directories(sdk);
    const fs::path source = dir_.write(std::string(c.sdk) + ".s", std::string(c.source));
    // Each broken SDK is a real archive with one assembled object, placed where launcher_archive
    // expects it. The packer thus gets past finding the SDK and fails in the link step.
    ASSERT_EQ(run_program({QORVEL_TEST_AS, "-o", (sdk / "x.o").string(), source.string()}).status, 0);
    ASSERT_EQ(run_program({"x86_64-w64-mingw32-ar", "rcs", launcher_archive(sdk).string(),
                           (sdk / "x.o").string()}).status, 0);
    std::vector<std::string> args = build_args("broken.exe");
    // Index 8 is the value of --sdk in build_args.
    args[8] = sdk.string();
    // Taken after the broken SDK and its source are written, so a difference afterwards can only
    // come from the packer run.
    const std::vector<std::string> before = entries(dir_.path());
    const ProgramRun run = run_packer(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.tool_output), std::string::npos) << run.err;
    // ends_with, since the linker's output comes before this line.
    EXPECT_TRUE(run.err.ends_with("qorvel-pack: " + c.message + "\n")) << run.err;
    EXPECT_EQ(entries(dir_.path()), before);
    EXPECT_TRUE(fs::is_empty(temps_));
  }
}

// Covers the image check and the PE reader on real linked images: one as the packer makes it and
// one relinked with a single flag changed.
TEST_F(BuildTest, LinkSettingsAndImageCheck) {
  ASSERT_EQ(run_packer(build_args("good.exe")).status, 0);
  // Relink the same inputs without NX compatibility.
  std::vector<std::string> args = build_args("kept.exe");
  // Keeps app.o, which the relink below needs as its input.
  args.push_back("--keep-temps");
  ASSERT_EQ(run_packer(args).status, 0);
  // The build of good.exe cleaned up after itself, so the one entry here belongs to the build of
  // kept.exe.
  const fs::path work = temps_ / entries(temps_)[0];
  LinkJob job{QORVEL_TEST_CC, QORVEL_STANDIN_SDK, work / "app.o", std::nullopt, {}, work};
  std::vector<std::string> command = link_command(job, dir_ / "no-nx.exe");
  // Swaps the flag in the packer's own link command, so the rest stays the same. If the command
  // did not contain exactly this text, nothing would be replaced and the mismatch expected below
  // would not appear.
  std::replace(command.begin(), command.end(), std::string("-Wl,--nxcompat"),
               std::string("-Wl,--disable-nxcompat"));
  ASSERT_EQ(run_program(command).status, 0);
  // The two values differ by 0x100, the NX bit that the changed flag leaves out.
  EXPECT_EQ(launcher_image_problem(dir_ / "no-nx.exe"),
            "linked image has DLL characteristics 0x8060, expected 0x8160");

  // The check holds the image to the subsystem the build asked for.
  EXPECT_EQ(launcher_image_problem(dir_ / "good.exe", Subsystem::console),
            "linked image has subsystem 0x2, expected 0x3");

  // The PE reader survives every truncation of a real image.
  const Bytes image = read_bytes(dir_ / "good.exe");
  // Tries the lengths from 0 up to 4095, or fewer for a smaller image. The reader may return or
  // throw a runtime_error, but another kind of exception or a crash fails the test.
  for (size_t length = 0; length < std::min<size_t>(image.size(), 4096); ++length) {
    try {
      read_pe_facts(image.data(), length);
    } catch (const std::runtime_error&) {
    }
  }
  // The full image must be read without an exception, and its values are then compared with the
  // settings the link is expected to give.
  const PeFacts facts = read_pe_facts(image.data(), image.size());
  EXPECT_EQ(facts.imports, (std::vector<std::string>{"KERNEL32.dll"}));
  EXPECT_EQ(facts.subsystem, 2);  // Windows GUI
  EXPECT_EQ(facts.subsystem_major, 6);
  EXPECT_EQ(facts.subsystem_minor, 0);
  EXPECT_EQ(facts.stack_reserve, 0x968000u);
  EXPECT_EQ(facts.stack_commit, 0x1000u);
  EXPECT_EQ(facts.heap_reserve, 0x100000u);
  EXPECT_EQ(facts.heap_commit, 0x1000u);
}

}  // namespace
