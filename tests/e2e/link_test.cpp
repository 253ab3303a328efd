// Links that the application leaves in its run directory: the removal takes
// the links away and never what they point at.
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"

namespace {

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");

TEST(RunDirLinks, LinksToAFolderOutsideAreRemovedWithoutTouchingIt) {
  std::wstring scratch = temp_dir() + L"\\qorvel_link_test";
  remove_tree(scratch);
  CreateDirectoryW(scratch.c_str(), nullptr);
  CreateDirectoryW((scratch + L"\\cwd").c_str(), nullptr);
  std::wstring outside = scratch + L"\\outside";
  CreateDirectoryW(outside.c_str(), nullptr);
  std::wstring canary = outside + L"\\canary.txt";
  HANDLE f = CreateFileW(canary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, "canary", 6, &written, nullptr);
  CloseHandle(f);
  auto before = run_dirs();

  ProcessResult r = run_packed(probe_exe, {L"make-links", outside}, {}, scratch + L"\\cwd");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  auto made = key_values(r.out);
  EXPECT_EQ(made["dirlink"], "1") << "directory symbolic link";
  EXPECT_EQ(made["filelink"], "1") << "file symbolic link";
  // Wine 8 makes symbolic links (as Linux symbolic links, shown as reparse
  // points) but refuses to set a mount-point reparse point, so under Wine the
  // junction is left out; Windows must make all three.
  if (!running_under_wine()) EXPECT_EQ(made["junction"], "1") << "junction";

  EXPECT_NE(GetFileAttributesW(outside.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(canary.c_str()), INVALID_FILE_ATTRIBUTES) << "the canary is gone";
  EXPECT_EQ(run_dirs(), before) << "the run directory was left behind";
  remove_tree(scratch);
}

}  // namespace
