// The removal over trees an application may leave: read-only entries, and a
// run directory path that is itself a link.
#include <gtest/gtest.h>
#include <windows.h>
#include "launcher/rundir/remove_tree.h"
#include "dir_links.h"
#include "e2e_support.h"
#include "support/system_facts.h"

namespace {

void write_text(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class RemoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = temp_dir() + L"\\qorvel_remove_tree";
    // A link that an earlier, failed run left behind, perhaps pointing
    // nowhere, which no Windows call can open.
    remove_dir_link(scratch_ + L"\\run");
    ::remove_tree(scratch_.c_str());
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  void TearDown() override { ::remove_tree(scratch_.c_str()); }
  std::wstring scratch_;
};

// Each case with the walk alone and with helper threads deleting files.
TEST_F(RemoveTree, ReadOnlyFilesAndDirectoriesGo) {
  for (bool with_helpers : {false, true}) {
    const std::wstring dir = scratch_ + L"\\run";
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW((dir + L"\\locked").c_str(), nullptr);
    write_text(dir + L"\\locked\\file.txt", "x");
    write_text(dir + L"\\top.txt", "x");
    SetFileAttributesW((dir + L"\\locked\\file.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((dir + L"\\top.txt").c_str(),
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW((dir + L"\\locked").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(::remove_tree(dir.c_str(), with_helpers)) << "with helpers: " << with_helpers;
    EXPECT_FALSE(exists(dir)) << "with helpers: " << with_helpers;
  }
}

// More files than the helpers' queue holds, in directories three deep: each
// directory goes only once every file handed out below it is gone, so one
// attempt removes the whole tree.
TEST_F(RemoveTree, ATreeOfManyFilesGoesInOneAttempt) {
  for (bool with_helpers : {false, true}) {
    const std::wstring dir = scratch_ + L"\\run";
    std::wstring level = dir;
    for (int depth = 0; depth < 3; ++depth) {
      CreateDirectoryW(level.c_str(), nullptr);
      for (int i = 0; i < 40; ++i) write_text(level + L"\\f" + std::to_wstring(i), "x");
      level += L"\\d";
    }
    EXPECT_TRUE(::remove_tree(dir.c_str(), with_helpers)) << "with helpers: " << with_helpers;
    EXPECT_FALSE(exists(dir)) << "with helpers: " << with_helpers;
  }
}

// A path that is a link is removed as a link: what it points at stays whole.
TEST_F(RemoveTree, ALinkGivenAsTheDirectoryLeavesItsTargetAlone) {
  const std::wstring target = scratch_ + L"\\target";
  CreateDirectoryW(target.c_str(), nullptr);
  write_text(target + L"\\keep.txt", "keep");
  const std::wstring link = scratch_ + L"\\run";
  ASSERT_TRUE(make_dir_link(link, target));
  ASSERT_TRUE(is_dir_link(link));
  ::remove_tree(link.c_str());
  EXPECT_TRUE(exists(target + L"\\keep.txt"));
  // NOTE: Wine 8 cannot remove a Linux link to a non-empty directory (error
  // 145), so there the link itself stays; on Windows it goes.
  if (!running_under_wine()) EXPECT_FALSE(exists(link));
  if (is_dir_link(link)) remove_dir_link(link);
}

}  // namespace
