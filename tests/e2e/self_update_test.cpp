// An application that updates itself renames its running executable, puts
// the new version in its place and starts it while the old one still runs:
// the new version inherits every run variable of the old one, with a live
// parent of the same path. It must run its own payload, never the old
// version's files.
#include <gtest/gtest.h>
#include <windows.h>
#include "background_runs.h"

namespace {

class SelfUpdate : public BackgroundRuns {
 protected:
  SelfUpdate() : BackgroundRuns(L"qorvel_self_update") {}
};

TEST_F(SelfUpdate, TheNewVersionNeverRunsTheOldVersionsFiles) {
  const std::wstring app = scratch_ + L"\\app.exe";
  ASSERT_TRUE(CopyFileW(beside(L"probe_app_onefile.exe").c_str(), app.c_str(), FALSE));
  Background old_version = start_in_background(app, {L"print-env", L"60000"}, scratch_);
  ASSERT_NE(old_version.process, nullptr) << old_version.failure;
  started_.push_back(old_version.process);
  ASSERT_NE(wait_for_number(old_version.output, "pid"), 0u);
  const std::wstring old_library = widen(value_in_file(old_version.output, "library"));
  const std::wstring old_dir = old_library.substr(0, old_library.find_last_of(L'\\'));
  ASSERT_FALSE(old_dir.empty());

  // The update: the running executable renamed, another payload in its
  // place (its stored arguments print the run directory it runs from).
  ASSERT_TRUE(MoveFileW(app.c_str(), (scratch_ + L"\\app-old.exe").c_str()));
  ASSERT_TRUE(CopyFileW(beside(L"probe_app_stored_onefile.exe").c_str(), app.c_str(), FALSE));
  EnvChanges inherited;
  for (const char* name : {"QORVEL_ONEFILE_PARENT", "QORVEL_ONEFILE_START",
                           "QORVEL_ONEFILE_TIME_US", "QORVEL_ONEFILE_RANDOM",
                           "QORVEL_ONEFILE_PAYLOAD"}) {
    const std::string value = value_in_file(old_version.output, name);
    if (value != "<absent>") inherited.emplace_back(widen(name), widen(value));
  }
  // QORVEL_ONEFILE_START only with {TIME} in the template.
  ASSERT_GE(inherited.size(), 3u) << read_text_file(old_version.output);

  ProcessResult updated = run_program(quote_argument(app), inherited, 120000, scratch_);
  EXPECT_EQ(updated.exit_code, 0u) << updated.out << updated.err;
  std::wstring escaped_old_dir;
  for (wchar_t unit : old_dir) escaped_old_dir += unit == L'\\' ? L"\\\\" : std::wstring(1, unit);
  const std::map<std::string, std::string> seen = key_values(updated.out);
  ASSERT_TRUE(seen.count("argv[3]")) << updated.out;
  EXPECT_EQ(seen.at("argv[3]").find(narrow(escaped_old_dir)), std::string::npos)
      << "the new version ran from the old version's run directory: " << updated.out;
}

}  // namespace
