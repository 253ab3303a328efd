// Packing an existing program with build --exe against the stand-in SDK:
// which programs are refused, the records, the mode and the subsystem.
#include <gtest/gtest.h>

#include "packer/image/link.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Compiles three small Windows images once, then runs the packer on them as a child process and
// checks its exit status, messages, leftover files and what its list command prints. The images in
// programs_ are shared by the tests and serve as input, while each test gets a fresh dir_ for its
// output. build_args supplies the common command line, and the tests append their own options to
// it. One test replaces an argument by position, so the order of that list matters.
class ProgramBuild : public ::testing::Test {
 protected:
  // Real x86-64 programs from the cross compiler: console, GUI, a DLL.
  static void SetUpTestSuite() {
    // Held by pointer so that the directory is made before the first test and removed after the
    // last, and the compiler runs once per image.
    programs_ = new ScratchDir;
    const fs::path source = programs_->write("tool.c", std::string("int main(void) { return 0; }\n"));
    // gui.exe and library.dll lie outside app on purpose: a test needs a program that is not under
    // the given root.
    for (const auto& [name, flag] : {std::pair<const char*, const char*>{"app/bin/tool.exe", "-mconsole"},
                                     {"gui.exe", "-mwindows"},
                                     {"library.dll", "-shared"}}) {
      fs::create_directories((*programs_ / name).parent_path());
      ASSERT_EQ(run_program({QORVEL_TEST_CC, flag, "-o", (*programs_ / name).string(),
                             source.string()}).status, 0) << name;
    }
    programs_->write("app/data/notes.txt", std::string("notes"));
  }
  static void TearDownTestSuite() {
    delete programs_;
    programs_ = nullptr;
  }
  static fs::path tool() { return *programs_ / "app/bin/tool.exe"; }

  // Element 6 is the SDK directory, which the last test overwrites; new arguments belong after it.
  // The extra options follow the common ones.
  std::vector<std::string> build_args(const fs::path& program, const std::string& exe,
                                      std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"build", "--exe", program.string(), "-o", (dir_ / exe).string(),
                                     "--sdk", QORVEL_STANDIN_SDK, "--level", "1", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static ScratchDir* programs_;
  ScratchDir dir_;
};

ScratchDir* ProgramBuild::programs_ = nullptr;

TEST_F(ProgramBuild, RefusesWhatIsNotAnX8664ProgramBeforeWritingAnything) {
  Bytes pe32 = read_bytes(tool());
  // The little-endian field at 0x3C holds the offset of the PE header. Two of its bytes are enough
  // for offsets below 65536.
  const uint32_t pe = pe32[0x3C] | pe32[0x3D] << 8;
  // Copied before the magic is changed, so each image differs from a good program in one field.
  Bytes arm64 = pe32;
  // The optional header follows the 4-byte signature and the 20-byte file header, hence 24. 0x010B
  // marks a 32-bit image and 0x020B a 64-bit one.
  pe32[pe + 24] = 0x0B;  // optional header magic of a 32-bit image
  pe32[pe + 25] = 0x01;
  // The machine field comes directly after the signature; its value 0xAA64 is stored low byte
  // first.
  arm64[pe + 4] = 0x64;  // machine ARM64
  arm64[pe + 5] = 0xAA;
  const fs::path text = dir_.write("in/notes.exe", std::string("not a program"));
  const fs::path x86 = dir_.write("in/x86.exe", pe32);
  const fs::path arm = dir_.write("in/arm.exe", arm64);
  struct Case {
    fs::path program;
    std::vector<std::string> extra;
    std::string message;
  };
  const Case cases[] = {
      {text, {}, "program is not an x86-64 Windows executable (not a PE image (no MZ header))"},
      {x86, {}, "program is not an x86-64 Windows executable (not a 64-bit (PE32+) image)"},
      {arm, {}, "program is not an x86-64 Windows executable (not built for x86-64)"},
      {*programs_ / "library.dll", {}, "program is a DLL, not an executable"},
      {*programs_ / "gui.exe", {"--root", (*programs_ / "app").string()},
       "program is not inside the root directory (give the --root that holds it, or none)"},
      {dir_ / "in/missing.exe", {}, "program not found"},
  };
  // Taken after the inputs are written, so it holds just "in". An output or temporary file left by
  // a refused build would change the listing.
  const std::vector<std::string> before = entries(dir_.path());
  for (const Case& c : cases) {
    const ProgramRun run = run_packer(build_args(c.program, "out.exe", c.extra));
    EXPECT_EQ(run.status, 1) << c.message;
    // Compares the whole error output, so an additional line would fail as well.
    EXPECT_EQ(run.err, "qorvel-pack: " + c.message + ": " + c.program.string() + "\n");
    EXPECT_EQ(entries(dir_.path()), before) << c.message;
  }
}

TEST_F(ProgramBuild, SubsystemFollowsTheProgramUnlessGiven) {
  struct Case {
    fs::path program;
    std::vector<std::string> extra;
    Subsystem subsystem;
  };
  // Each program is built once as it is and once with the option for the opposite subsystem, which
  // shows that the option wins.
  const Case cases[] = {
      {tool(), {}, Subsystem::console},
      {tool(), {"--gui"}, Subsystem::gui},
      {*programs_ / "gui.exe", {}, Subsystem::gui},
      {*programs_ / "gui.exe", {"--console"}, Subsystem::console},
  };
  for (const Case& c : cases) {
    const std::string what = c.program.filename().string() + (c.extra.empty() ? "" : " " + c.extra[0]);
    // The builds share one output name, so from the second on they also replace an existing file.
    ASSERT_EQ(run_packer(build_args(c.program, "packed.exe", c.extra)).status, 0) << what;
    // An empty string means no problem. The image is checked directly here and through the list
    // command below, so the two must agree.
    EXPECT_EQ(launcher_image_problem(dir_ / "packed.exe", c.subsystem), "") << what;
    const ProgramRun list = run_packer({"list", (dir_ / "packed.exe").string()});
    const std::string line =
        c.subsystem == Subsystem::console ? "subsystem: console\n" : "subsystem: GUI\n";
    EXPECT_NE(list.out.find(line), std::string::npos) << what << "\n" << list.out;
  }
}

TEST_F(ProgramBuild, StarterLibraryComesFirstNamedAfterTheProgram) {
  ASSERT_EQ(run_packer(build_args(tool(), "rooted.exe", {"--root", (*programs_ / "app").string()})).status, 0);
  const ProgramRun list = run_packer({"list", (dir_ / "rooted.exe").string()});
  // The starter library is taken from the SDK but listed under the program's name. Its size ties
  // the record to that file.
  const size_t starter_size = fs::file_size(fs::path(QORVEL_STANDIN_SDK) / "qorvel_program_main.dll");
  const std::string tool_size = std::to_string(fs::file_size(tool()));
  // The program, an image its maker left unsigned, carries the mark.
  const std::vector<std::string> names = {"bin\\tool.exe.qorvel-start.dll",
                                          "bin\\tool.exe  unsigned", "data\\notes.txt"};
  size_t at = 0;
  for (const std::string& name : names) {
    // The search resumes at the previous match, so the names must appear in this order. The two
    // spaces and the newline make each one match a whole name column.
    at = list.out.find("  " + name + "\n", at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << list.out;
  }
  EXPECT_NE(list.out.find(std::to_string(starter_size) + "  bin\\tool.exe.qorvel-start.dll\n"),
            std::string::npos);
  EXPECT_NE(list.out.find(tool_size + "  bin\\tool.exe  unsigned\n"), std::string::npos);
  EXPECT_NE(list.out.find("mode: program bin\\tool.exe\n"), std::string::npos) << list.out;

  // Without a root the program is packed alone, at the top level.
  ASSERT_EQ(run_packer(build_args(tool(), "alone.exe")).status, 0);
  const ProgramRun alone = run_packer({"list", (dir_ / "alone.exe").string()});
  // The two spaces before the name rule out a leftover "bin\" prefix.
  EXPECT_NE(alone.out.find("  tool.exe.qorvel-start.dll\n"), std::string::npos) << alone.out;
  // The starter library and the program; notes.txt is not picked up without a root.
  EXPECT_NE(alone.out.find("2 files"), std::string::npos) << alone.out;

  // A build without the stock library in its SDK is refused.
  const fs::path sdk = dir_ / "sdk";
  fs::create_directories(sdk);
  // The launcher is copied so that the starter library is the one thing this SDK lacks, and the
  // refusal can be put down to it.
  fs::copy_file(launcher_archive(QORVEL_STANDIN_SDK), launcher_archive(sdk));
  std::vector<std::string> args = build_args(tool(), "nostarter.exe");
  // Element 6 is the value after "--sdk" in build_args.
  args[6] = sdk.string();
  const ProgramRun refused = run_packer(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "qorvel-pack: stock main library not found (give --sdk DIR or set QORVEL_SDK): " +
                             program_starter_library(sdk).string() + "\n");
}

}  // namespace
