// posix_spawn wrapper for the assembler and the linker driver.
#include "packer/common/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "packer/cli/interrupt_cleanup.h"
#include "packer/common/pack_error.h"

// Finds programs and runs them as child processes that inherit this process's environment.
// run_tool prepares the arguments, the log redirection and the spawn attributes, starts the child
// through start_tool, waits for it and then calls tool_finished(). run_tool_checked builds on it
// and turns a non-zero status into an error, after showing the log.
extern char** environ;

namespace fs = std::filesystem;

std::optional<fs::path> find_program(const std::string& name) {
  const auto runnable = [](const fs::path& file) {
    std::error_code error;
    // The file type is checked too, because a directory can also pass the X_OK test.
    return fs::is_regular_file(file, error) && access(file.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (runnable(name)) return fs::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    const size_t colon = dirs.find(':');
    // For the last entry colon is npos, so substr takes all that is left.
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory: ":/usr/bin" tries ./name first. An unset PATH
    // acts as one empty entry.
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, so those must stay unchanged until the spawn.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Order matters: standard error copies standard output, which must already point to the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A process group of its own, so an interrupt reaches the tool's own
  // children too; none of the signals that the packer keeps blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Without these flags the mask and the group set above would be ignored. Group 0 makes the child
  // the leader of a new group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  int spawned = 0;
  const pid_t pid = start_tool([&] {
    pid_t started = 0;
    // The error comes back as the return value, so it is kept outside the lambda for the message
    // below.
    spawned = posix_spawnp(&started, args[0], &actions, &attributes, args.data(), environ);
    return spawned == 0 ? started : 0;
  });
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw PackError(std::string("cannot run (") + std::strerror(spawned) + ")", argv[0]);
  }
  int status = 0;
  int waited = 0;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Comes before the checks that throw, so it is called whatever the outcome of the wait.
  tool_finished();
  if (waited < 0) throw PackError("lost track of", argv[0]);
  if (!WIFEXITED(status)) throw PackError("killed by a signal", argv[0]);
  return WEXITSTATUS(status);
}

void run_tool_checked(const std::vector<std::string>& argv, const std::filesystem::path& log,
                      const std::string& what) {
  const int status = run_tool(argv, log);
  if (status == 0) return;
  std::ifstream output(log, std::ios::binary);
  std::cerr << output.rdbuf();
  // Copying an empty log sets the fail bit on std::cerr, which would swallow later messages.
  std::cerr.clear();
  throw PackError(what + " failed with exit status " + std::to_string(status), argv[0]);
}
