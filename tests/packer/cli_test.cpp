// The command line: help for every command, and for every kind of error
// one "qorvel-pack: ..." line, a non-zero status and no output left behind.
#include <gtest/gtest.h>

#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Help is a success printed on standard output, and its usage line must name the command it was
// asked for.
TEST(Cli, HelpForEveryCommand) {
  for (const char* command : {"payload", "object", "build", "list", "sign"}) {
    const ProgramRun run = run_packer({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_TRUE(run.out.starts_with(std::string("Usage: qorvel-pack ") + command)) << run.out;
  }
  const ProgramRun top = run_packer({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("payload"), std::string::npos);
  // No command at all is a usage error with status 2, unlike the request for help just above.
  EXPECT_EQ(run_packer({}).status, 2);
}

// Status 2 goes to a command line that is wrong in itself, status 1 to one that is well formed but
// fails on the files it names. Each case checks the status, the exact message and that the
// directory is unchanged.
TEST(Cli, ErrorsAreOneLineAndLeaveNothingBehind) {
  ScratchDir dir;
  // Two bytes are enough for a main library here, as the payload command run below accepts it.
  const std::string main = dir.write("app/main.dll", "MZ").string();
  const std::string bad_root = (dir / "bad").string();
  // An ordinary file name on the system the tests run on, but a reserved device name on Windows,
  // so a payload with it must be refused.
  dir.write("bad/sub/CON", "x");
  const std::string payload = (dir / "ok.bin").string();
  // ASSERT, because the damaged copy and the object and list cases are built on this payload.
  ASSERT_EQ(run_packer({"payload", "--main", main, "-o", payload, "--quiet"}).status, 0);
  const std::string damaged = (dir / "damaged.bin").string();
  Bytes bytes = read_bytes(payload);
  // The last 8 bytes hold their own offset in the file, which is the size less 8. In a payload of
  // 500 bytes that is 492. Zeroed, they read as 0 and no longer agree with their position.
  std::fill(bytes.end() - 8, bytes.end(), 0);
  dir.write("damaged.bin", bytes);
  // Used as the output of the failing runs and never created beforehand, so its appearance in the
  // listing would show that a run had left something.
  const std::string out = (dir / "out.file").string();
  const std::string missing = (dir / "missing").string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // A number must fill the whole value: "19x" is refused although it starts with one in range.
  // Switches refuse a value even when it reads like their meaning, as in "--long=yes". The build
  // cases give no --sdk and must still get the message about the wrong option.
  const Case cases[] = {
      {{"frobnicate"}, 2, "unknown command \"frobnicate\" (see qorvel-pack --help)"},
      {{"payload", "-o", out}, 2, "payload needs --main"},
      {{"payload", "--main", main}, 2, "payload needs -o"},
      {{"payload", "--main", main, "-o"}, 2, "-o needs a value"},
      {{"payload", "--main", main, "-o", out, "--level", "0"}, 2,
       "--level needs a whole number from 1 to 22, got \"0\""},
      {{"payload", "--main", main, "-o", out, "--level", "19x"}, 2,
       "--level needs a whole number from 1 to 22, got \"19x\""},
      {{"payload", "--main", main, "-o", out, "--threads", "0"}, 2,
       "--threads needs a whole number from 1 to 256, got \"0\""},
      {{"payload", "--main", main, "-o", out, "--long=yes"}, 2, "--long takes no value"},
      {{"object", payload, "-o", out, "--system-dll-search=no"}, 2,
       "--system-dll-search takes no value"},
      {{"object", payload, "-o", out, "--no-end-with-launcher=1"}, 2,
       "--no-end-with-launcher takes no value"},
      {{"payload", "--main", main, "-o", out, "--frob"}, 2,
       "unknown option --frob (see qorvel-pack payload --help)"},
      {{"payload", "--main", main, "--root", bad_root, "-o", out}, 1,
       "reserved device name \"CON\": " + bad_root + "/sub/CON"},
      {{"payload", "--main", missing, "-o", out}, 1, "main library not found: " + missing},
      {{"payload", "--main", main, "-o", missing + "/x.bin"}, 1,
       "cannot create output (No such file or directory): " + missing + "/x.bin"},
      {{"object", payload, "-o", out, "--version", "1.2.3"}, 2,
       "--version needs four dot-separated numbers 0..65535, got \"1.2.3\""},
      {{"object", missing, "-o", out}, 1, "payload not found: " + missing},
      {{"build", "--main", main, "-o", out, "--run-dir", "{TEMP}\\{NOPE}_{PID}"}, 2,
       "--run-dir has an unknown placeholder {NOPE}: \"{TEMP}\\{NOPE}_{PID}\""},
      {{"object", payload}, 2, "object needs -o"},
      {{"build", "--raw-payload", payload, "--main", main, "-o", out}, 2,
       "--raw-payload replaces --main, --exe and --root (leave those out)"},
      {{"build", "--exe", main, "--main", main, "-o", out}, 2,
       "--exe replaces --main (give one of them)"},
      {{"build", "--main", main, "--console", "--gui", "-o", out}, 2,
       "--console and --gui exclude each other"},
      {{"build", "--main", main, "-o", out, "--uac-level", "requireadministrator"}, 2,
       "--uac-level needs asInvoker, highestAvailable or requireAdministrator, got "
       "\"requireadministrator\""},
      {{"list"}, 2, "list needs exactly one file"},
      {{"list", main}, 1, "no payload found: " + main},
      {{"list", missing}, 1, "cannot open (No such file or directory): " + missing},
      {{"list", damaged}, 1,
       "damaged payload, trailer holds 0, not its offset " + std::to_string(bytes.size() - 8) +
           ": " + damaged},
  };
  // Taken after all the fixtures are written. Each run is compared with this same list, so the
  // cases must leave nothing for the next one either.
  const std::vector<std::string> before = entries(dir.path());
  for (const Case& c : cases) {
    const ProgramRun run = run_packer(c.args);
    EXPECT_EQ(run.status, c.status) << c.message;
    // Compares the whole error stream, so a second line or a missing line break fails as well.
    EXPECT_EQ(run.err, "qorvel-pack: " + c.message + "\n");
    EXPECT_EQ(entries(dir.path()), before) << c.message;
  }
}

// A refusal with a clear remedy names it: the option to give or the
// variable to set, or what to leave out.
TEST(Cli, RefusalsNameTheFix) {
  ScratchDir dir;
  const std::string main = dir.write("app/main.dll", "MZ").string();
  const std::string out = (dir / "out.exe").string();
  const std::string missing = (dir / "missing").string();
  // The message names the archive that was looked for, not just the directory given, so the user
  // sees which file is missing.
  const std::string no_sdk = "launcher SDK not found (give --sdk DIR or set QORVEL_SDK): " +
                             missing + "/libqorvel_launcher.a";
  const std::string no_cc = "MinGW g++ driver not found (give --cc COMPILER or set QORVEL_CC): ";
  // Starts with the packer's path because these cases use run_program. That allows a command line
  // with "env" in front, which run_packer could not give.
  const std::vector<std::string> build = {QORVEL_PACK_BINARY, "build", "--main", main, "-o", out};
  // The head is taken by value, so build itself stays unchanged for the next case.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string message;
  };
  // The SDK is missing once by option and once by variable, and the text must be the same. In the
  // second case "env" sets the variable for that one child, so this process has nothing to
  // restore.
  const Case cases[] = {
      {with(build, {"--sdk", missing}), 1, no_sdk},
      {with({"env", "QORVEL_SDK=" + missing}, build), 1, no_sdk},
      {with(build, {"--cc", missing + "/g++"}), 1, no_cc + missing + "/g++"},
      {with(build, {"--run-dir", "{TEMP}\\a|b_{PID}"}), 2,
       "--run-dir has \"|\", which Windows forbids in a path (leave it out): "
       "\"{TEMP}\\a|b_{PID}\""},
  };
  // As in the test above, a snapshot from before the runs shows that no output was left behind.
  const std::vector<std::string> before = entries(dir.path());
  for (const Case& c : cases) {
    const ProgramRun run = run_program(c.argv);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_EQ(run.err, "qorvel-pack: " + c.message + "\n");
    EXPECT_EQ(entries(dir.path()), before) << c.message;
  }
}

// Here the payload file itself is listed rather than an executable holding it, which is why its
// offset is 0.
TEST(Cli, QuietSuccessPrintsNothingAndListShowsTotals) {
  ScratchDir dir;
  const std::string main = dir.write("app/main.dll", Bytes(1000, 'm')).string();
  // Reached only through --root. It makes the second line of the listing and brings the total to
  // 1000 + 2 = 1002 bytes.
  dir.write("app/x/y.txt", "yy");
  const std::string out = (dir / "p.bin").string();
  const ProgramRun run = run_packer({"payload", "--main", main, "--root", (dir / "app").string(),
                                     "-o", out, "--quiet", "--level", "3"});
  EXPECT_EQ(run.status, 0);
  // Joins both streams, so --quiet has to keep each of them empty.
  EXPECT_EQ(run.out + run.err, "");
  const ProgramRun list = run_packer({"list", out});
  EXPECT_EQ(list.status, 0) << list.err;
  // Read from the disk, because the compressed size depends on the compressor and can't be written
  // down here.
  const std::string size = std::to_string(fs::file_size(out));
  // The check stops before the compression ratio itself for the same reason. All the text up to it
  // is fixed, spaces included.
  EXPECT_TRUE(list.out.starts_with("          size  name\n          1000  main.dll\n"
                                   "             2  x\\y.txt\n2 files, 1002 bytes; payload of " +
                                   size + " bytes at offset 0, compression ratio "))
      << list.out;
}

}  // namespace
