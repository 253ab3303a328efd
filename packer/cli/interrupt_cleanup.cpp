// The signal thread and the register of temporary paths it removes.
#include "packer/cli/interrupt_cleanup.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Register {
  std::mutex lock;
  std::vector<fs::path> paths;
  pid_t tool_group = 0;
};

// Never destroyed: the signal thread may still hold it while the process exits.
Register& state() {
  static Register* const instance = new Register;
  return *instance;
}

// A signal that the packer was started ignoring (nohup, a background job
// of a shell without job control) stays ignored: taking it here would make
// the packer end where its caller asked it to carry on.
sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal_number);
  }
  return set;
}

// Holds the register's lock from the signal to the end of the process, so no
// other thread changes what is being removed or carries on past its tool.
[[noreturn]] void clean_up_and_end(int signal_number) {
  Register& reg = state();
  reg.lock.lock();
  if (reg.tool_group > 0) {
    kill(-reg.tool_group, signal_number);
    // The thread that started the tool may reap it first; either way it is
    // gone once this returns.
    waitpid(reg.tool_group, nullptr, 0);
  }
  // Newest first: a file may sit inside a directory registered before it.
  for (auto path = reg.paths.rbegin(); path != reg.paths.rend(); ++path) {
    std::error_code ignored;
    fs::remove_all(*path, ignored);
  }
  std::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace

void install_interrupt_cleanup() {
  const sigset_t set = cleanup_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    clean_up_and_end(signal_number);
  }).detach();
}

void remove_on_interrupt(const fs::path& path) {
  Register& reg = state();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.paths.push_back(path);
}

void create_removed_on_interrupt(const std::function<fs::path()>& create) {
  Register& reg = state();
  std::lock_guard<std::mutex> guard(reg.lock);
  const fs::path made = create();
  if (!made.empty()) reg.paths.push_back(made);
}

void forget_on_interrupt(const fs::path& path) {
  Register& reg = state();
  std::lock_guard<std::mutex> guard(reg.lock);
  const auto found = std::find(reg.paths.rbegin(), reg.paths.rend(), path);
  if (found != reg.paths.rend()) reg.paths.erase(std::next(found).base());
}

pid_t start_tool(const std::function<pid_t()>& start) {
  Register& reg = state();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.tool_group = start();
  return reg.tool_group;
}

void tool_finished() {
  Register& reg = state();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.tool_group = 0;
}
