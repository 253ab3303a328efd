// A fixture for tests that start launchers in the background and end them
// from outside: a scratch current directory, and afterwards every process
// it started ended and every run directory that appeared removed (a
// launcher ended from outside leaves its own by design).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"

class BackgroundRuns : public ::testing::Test {
 protected:
  explicit BackgroundRuns(const wchar_t* scratch_name)
      : scratch_(temp_dir() + L"\\" + scratch_name) {}
  void SetUp() override {
    before_ = run_dirs();
    remove_tree(scratch_);
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  void TearDown() override {
    for (HANDLE process : started_) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
    for (const std::wstring& name : run_dirs())
      if (!before_.count(name)) remove_tree(temp_dir() + L"\\" + name);
    remove_tree(scratch_);
  }
  // A handle to the process of that id (its exit code readable), ended by
  // TearDown if still running.
  HANDLE watch(DWORD id) {
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process) started_.push_back(process);
    return process;
  }
  // Starts the executable `exe` (beside the test program) with the probe's
  // arguments, waits until the application has said its process id and
  // returns a handle to it; the parent goes to *parent.
  HANDLE start_app(const std::wstring& exe, const std::vector<std::wstring>& args,
                   Background* parent) {
    *parent = start_in_background(beside(exe), args, scratch_);
    if (!parent->process) return nullptr;
    started_.push_back(parent->process);
    DWORD id = wait_for_number(parent->output, "pid");
    return id ? watch(id) : nullptr;
  }

  std::set<std::wstring> before_;
  std::wstring scratch_;
  std::vector<HANDLE> started_;
};
