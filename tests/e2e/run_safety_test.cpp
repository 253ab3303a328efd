// What a packed application meets at run time: a run directory that only
// its user can open, and bare-name library loads that find the run
// directory's copy and System32, never the executable's folder (often a
// downloads folder), the current directory or PATH.
#include <gtest/gtest.h>
#include <windows.h>
#include "dir_links.h"
#include "e2e_support.h"
#include "support/system_facts.h"

namespace {

const wchar_t plugin_name[] = L"qorvel_test_plugin.dll";

std::wstring environment(const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n && n < 32768 ? std::wstring(value, n) : L"";
}

TEST(RunDirAccess, OnlyTheUserAndSystemMayOpenTheRunDirectory) {
  ProcessResult r = run_packed(beside(L"safety_app_onefile.exe"), {L"run-dir-dacl"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  // Wine 8 does not keep the protected flag ("P") of an access list, so it
  // is required on Windows only; the entries are required everywhere.
  const std::string entries =
      "(A;OICI;FA;;;SY)(A;OICI;FA;;;" + narrow(current_user_sid()) + ")\n";
  const std::string expected = (running_under_wine() ? "dacl=D:" : "dacl=D:P") + entries;
  EXPECT_EQ(r.out, expected);
}

enum class Place { nowhere, beside_exe, current_dir, on_path };
enum class Found { in_run_dir, on_path, not_found };

class LibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = temp_dir() + L"\\qorvel_library_search";
    remove_tree(scratch_);
    CreateDirectoryW(scratch_.c_str(), nullptr);
    for (const std::wstring* dir : {&downloads_, &cwd_, &path_dir_}) {
      CreateDirectoryW((scratch_ + *dir).c_str(), nullptr);
    }
  }
  void TearDown() override { remove_tree(scratch_); }

  std::wstring at(const std::wstring& dir) { return scratch_ + dir; }

  // Runs a copy of `exe` from its own folder, with a plugin of the same
  // name planted in `place`.
  ProcessResult run(const std::wstring& exe, Place place) {
    const std::wstring copy = at(downloads_) + L"\\" + exe;
    EXPECT_TRUE(CopyFileW(beside(exe).c_str(), copy.c_str(), FALSE));
    const std::wstring planted[] = {L"", at(downloads_), at(cwd_), at(path_dir_)};
    const std::wstring& dir = planted[static_cast<int>(place)];
    if (!dir.empty())
      EXPECT_TRUE(CopyFileW(beside(plugin_name).c_str(), (dir + L"\\" + plugin_name).c_str(), FALSE));
    EnvChanges env = {{L"PATH", at(path_dir_) + L";" + environment(L"PATH")}};
    ProcessResult r = run_packed(copy, {L"load-plugin"}, env, at(cwd_));
    DeleteFileW(copy.c_str());
    if (!dir.empty()) DeleteFileW((dir + L"\\" + plugin_name).c_str());
    return r;
  }

  std::wstring scratch_;
  const std::wstring downloads_ = L"\\downloads", cwd_ = L"\\cwd", path_dir_ = L"\\on_path";
};

TEST_F(LibrarySearch, ABareNameFindsTheRunDirectoryAndSystemOnly) {
  const struct {
    const char* what;
    const wchar_t* exe;
    Place planted;
    Found found;
  } table[] = {
      {"packed, nothing planted", L"safety_app_onefile.exe", Place::nowhere, Found::in_run_dir},
      {"packed, planted beside the executable", L"safety_app_onefile.exe", Place::beside_exe,
       Found::in_run_dir},
      {"only in the current directory", L"safety_app_no_plugin_onefile.exe", Place::current_dir,
       Found::not_found},
      {"only on PATH", L"safety_app_no_plugin_onefile.exe", Place::on_path, Found::not_found},
      {"only on PATH, built for the standard order", L"safety_app_system_search_onefile.exe",
       Place::on_path, Found::on_path},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    ProcessResult r = run(c.exe, c.planted);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    switch (c.found) {
      case Found::in_run_dir:
        EXPECT_EQ(r.out.rfind("loaded=" + narrow(temp_dir()) + "\\onefile_", 0), 0u) << r.out;
        EXPECT_TRUE(r.out.ends_with("\\" + narrow(plugin_name) + "\n")) << r.out;
        break;
      case Found::on_path:
        EXPECT_EQ(r.out, "loaded=" + narrow(at(path_dir_)) + "\\" + narrow(plugin_name) + "\n");
        break;
      case Found::not_found:
        EXPECT_EQ(r.out, "error=126\n");  // ERROR_MOD_NOT_FOUND
        break;
    }
  }
}

}  // namespace
