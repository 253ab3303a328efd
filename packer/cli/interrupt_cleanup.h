// Ctrl+C, a hang-up or a termination request must not leave half-written
// output or the build's scratch directory behind. Those signals are blocked
// in every thread and taken by one thread of their own, which stops the tool
// running at that moment, removes every path registered here and then ends
// the process by the same signal, so whoever started the packer still sees
// how it ended. A signal that the packer was started ignoring stays ignored.
#pragma once
#include <filesystem>
#include <functional>
#include <sys/types.h>

// Call at the start of main, before any other thread exists: threads
// inherit the blocked signals from the one that creates them.
void install_interrupt_cleanup();

// Files and directories (removed with their contents) that exist only while
// the packer works.
void remove_on_interrupt(const std::filesystem::path& path);
void forget_on_interrupt(const std::filesystem::path& path);
// Creates something through `create` (its path, empty when nothing was made)
// and registers it as remove_on_interrupt does, in one step: an interrupt
// that comes meanwhile is handled once it is registered.
void create_removed_on_interrupt(const std::function<std::filesystem::path()>& create);

// The tool being run, started as the leader of its own process group, so
// that it and whatever it starts in turn get the signal. start_tool runs
// `start` (which starts the tool and returns its process id, 0 when it could
// not) with interrupts held off, so that one arriving at once already knows
// the tool to stop. After the tool's wait, tool_finished blocks for good once
// an interrupt is being handled: the process is about to end by the signal,
// not by the tool's outcome.
pid_t start_tool(const std::function<pid_t()>& start);
void tool_finished();
