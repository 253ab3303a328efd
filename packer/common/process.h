// Running the MinGW tools: an argument vector handed straight to the
// program, never a shell command line.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The program run_tool would start for `name`: a name with a slash as it
// is, otherwise the first runnable file of that name along PATH.
std::optional<std::filesystem::path> find_program(const std::string& name);

// Runs argv[0] (looked up in PATH when it holds no slash) and waits for it.
// Its standard output and error go to `log`. Returns the exit status; throws
// PackError when the program cannot be started or ends by a signal.
int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Like run_tool, but a non-zero status is an error: the tool's own output
// is copied to our standard error, then PackError("<what> failed ...").
void run_tool_checked(const std::vector<std::string>& argv, const std::filesystem::path& log,
                      const std::string& what);
