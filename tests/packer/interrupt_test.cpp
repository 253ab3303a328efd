// An interrupted packer leaves nothing behind: no half-written output, no
// scratch directory, no tool still running; and it ends by the signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "packer_test_support.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("TMPDIR")) previous_tmpdir_ = value;
    fs::create_directories(temps_);
    setenv("TMPDIR", temps_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_tmpdir_) setenv("TMPDIR", previous_tmpdir_->c_str(), 1); else unsetenv("TMPDIR");
  }

  // Names in `out_` other than the inputs: outputs and their temporaries.
  std::vector<std::string> left_in_out() const {
    std::vector<std::string> left;
    for (const std::string& name : entries(out_)) {
      if (name != "main.dll" && name != "app") left.push_back(name);
    }
    return left;
  }

  // A stand-in for the linker driver: a script that writes its own pid down,
  // signals the packer (which started it) and then runs `then`.
  fs::path signalling_cc(int signal_number, const std::string& then) const {
    const fs::path script = dir_.write(
        "signalling-cc.sh", "#!/bin/sh\necho $$ > '" + pid_file_.string() + "'\nkill -" +
                                std::to_string(signal_number) + " $PPID\n" + then + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  std::vector<std::string> build_args(const fs::path& cc) const {
    const fs::path main = dir_.write("main.dll", pattern_bytes(4000, 7));
    dir_.write("app/data.bin", pattern_bytes(20000, 8));
    return {"build", "--main", main.string(), "--root", (dir_ / "app").string(), "-o",
            (out_ / "app.exe").string(), "--sdk", QORVEL_STANDIN_SDK, "--cc", cc.string(),
            "--level", "1", "--quiet"};
  }

  ScratchDir dir_;
  fs::path pid_file_ = dir_ / "tool.pid";
  fs::path temps_ = dir_ / "tmp";
  fs::path out_ = dir_.path();
  std::optional<std::string> previous_tmpdir_;
};

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

struct DuringLinkCase {
  int signal_number;
  const char* name;
};

void PrintTo(const DuringLinkCase& c, std::ostream* out) { *out << c.name; }

class InterruptDuringLink : public InterruptTest,
                            public ::testing::WithParamInterface<DuringLinkCase> {};

// The stand-in linker then waits to be stopped in turn.
TEST_P(InterruptDuringLink, RemovesScratchAndOutputAndStopsTheTool) {
  const int signal_number = GetParam().signal_number;
  const ProgramRun run = run_packer(build_args(signalling_cc(signal_number, "exec sleep 60")));
  EXPECT_EQ(run.signal, signal_number) << "status " << run.status << ": " << run.err;
  EXPECT_TRUE(fs::is_empty(temps_)) << entries(temps_).front();
  const std::vector<std::string> only_the_test_files = {"signalling-cc.sh", "tmp", "tool.pid"};
  EXPECT_EQ(left_in_out(), only_the_test_files);

  std::ifstream pid_text(pid_file_);
  pid_t tool = 0;
  ASSERT_TRUE(pid_text >> tool) << "the stand-in linker never ran";
  EXPECT_FALSE(process_exists(tool)) << "the stand-in linker outlived the packer";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptDuringLink,
                         ::testing::Values(DuringLinkCase{SIGINT, "Interrupt"},
                                           DuringLinkCase{SIGTERM, "Terminate"},
                                           DuringLinkCase{SIGHUP, "HangUp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started under nohup, the packer carries on through a hang-up.
TEST_F(InterruptTest, ASignalIgnoredAtStartStaysIgnored) {
  const std::vector<std::string> args =
      build_args(signalling_cc(SIGHUP, std::string("exec ") + QORVEL_TEST_CC + " \"$@\""));
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous);
  const ProgramRun run = run_packer(args);
  sigaction(SIGHUP, &previous, nullptr);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.signal, 0);
  EXPECT_TRUE(fs::is_regular_file(out_ / "app.exe"));
  EXPECT_TRUE(fs::is_empty(temps_));
}

// The payload command signalled from outside while it compresses.
TEST_F(InterruptTest, PayloadInterruptedWhileCompressingLeavesNoTemporary) {
  const fs::path main = dir_.write("main.dll", pattern_bytes(4000, 9));
  dir_.write("app/big.bin", pattern_bytes(24 << 20, 10));
  const std::string packer = QORVEL_PACK_BINARY;
  const std::string main_arg = main.string(), root = (dir_ / "app").string(),
                    output = (out_ / "out.bin").string();
  std::vector<const char*> argv = {packer.c_str(), "payload", "--main", main_arg.c_str(),
                                   "--root", root.c_str(), "-o", output.c_str(),
                                   "--level", "19", "--quiet", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()),
                        environ), 0);

  // The temporary output exists from the start of compression, which takes
  // seconds at this level for this much incompressible data.
  bool temporary_seen = false;
  for (int i = 0; i < 2000 && !temporary_seen; ++i) {
    for (const std::string& name : left_in_out()) temporary_seen |= name.rfind("out.bin.tmp-", 0) == 0;
    if (!temporary_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(temporary_seen);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(left_in_out(), std::vector<std::string>(1, "tmp"));
}

}  // namespace
