// Running Windows programs from tests: full 32-bit exit code, standard output
// and standard error, with chosen changes to the environment.
#pragma once
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  uint32_t exit_code = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// (name, value) pairs applied to a copy of this process's environment; an
// empty value removes the variable.
using EnvChanges = std::vector<std::pair<std::wstring, std::wstring>>;

// Runs a complete command line (program and arguments, quoted as needed).
// Output goes to temporary files, not pipes, so a child that leaves helpers
// behind cannot block the test. A run over the time limit is terminated and
// reported as timed out. Standard input is the file `input` (NUL when empty).
// A run that Wine could not start is tried once more (see below).
ProcessResult run_program(const std::wstring& command_line, const EnvChanges& env = {},
                          uint32_t timeout_ms = 120000, const std::wstring& current_dir = L"",
                          const std::wstring& input = L"");

// True under Wine when a run failed only because Wine could not bring up a
// new process (the runner's own start or a launcher's start of its child):
// such a run is tried once more. `said` is its output and error output.
bool wine_failed_to_start_a_process(uint32_t exit_code, const std::string& said);

// Directory of the running test program, without a trailing backslash.
std::wstring program_dir();
// Quotes one argument so that the C runtime's splitting gives it back.
std::wstring quote_argument(const std::wstring& argument);
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);
