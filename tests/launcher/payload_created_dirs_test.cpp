// Directory creation and the list of known directories: seeding with the
// profile directory, exact lookups, bare drives, the 1024-entry limit and
// copies that cannot be allocated.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include "launcher/entry/run_state.h"
#include "launcher/payload/extract.h"
#include "payload_test_support.h"

// This program's runtime heap: the process heap, except that the next
// `failing_allocations` requests fail. It takes the place of launcher/rt/heap.cpp,
// which the linker then leaves out.
namespace {
int failing_allocations = 0;
}  // namespace

namespace rt {
void* malloc(size_t size) {
  if (failing_allocations > 0) {
    --failing_allocations;
    return nullptr;
  }
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}
void* calloc(size_t count, size_t size) {
  void* block = malloc(count * size);
  if (block) memset(block, 0, count * size);
  return block;
}
void* realloc(void* block, size_t size) {
  return block ? HeapReAlloc(GetProcessHeap(), 0, block, size) : malloc(size);
}
void free(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}
}  // namespace rt

namespace {

std::wstring profile_dir() {
  wchar_t path[MAX_PATH + 1];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

bool is_dir(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring unmapped_drive() {
  DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
    if (!(drives & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":";
  }
  return L"";
}

// Every test starts as the first call of a process does: with an empty list.
// The copies of earlier tests are left behind, as the launcher leaves them.
class CreatedDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_state.created_dirs_count = 0;
    base_ = fresh_temp_dir(L"dirs");
  }
  void TearDown() override {
    failing_allocations = 0;
    remove_tree(base_);
  }
  std::vector<std::wstring> entries() {
    std::vector<std::wstring> list;
    for (int i = 0; i < run_state.created_dirs_count; ++i) list.push_back(run_state.created_dirs[i]);
    return list;
  }
  std::wstring base_;
};

TEST_F(CreatedDirsTest, TheFirstCallRecordsTheProfileDirectoryFirst) {
  std::wstring dir = base_ + L"\\new";
  EXPECT_TRUE(ensure_dir(dir.c_str()));
  EXPECT_TRUE(is_dir(dir));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir(), dir}));
  EXPECT_TRUE(ensure_dir(profile_dir().c_str()));
  EXPECT_EQ(run_state.created_dirs_count, 2);
}

TEST_F(CreatedDirsTest, AKnownDirectoryIsNotCreatedAgain) {
  std::wstring dir = base_ + L"\\once";
  ASSERT_TRUE(ensure_dir(dir.c_str()));
  ASSERT_TRUE(RemoveDirectoryW(dir.c_str()));
  EXPECT_TRUE(ensure_dir(dir.c_str()));
  EXPECT_FALSE(is_dir(dir));
}

TEST_F(CreatedDirsTest, AnotherSpellingOfAKnownDirectoryIsASecondEntry) {
  std::wstring dir = base_ + L"\\Case";
  std::wstring upper = base_ + L"\\CASE";
  ASSERT_TRUE(ensure_dir(dir.c_str()));
  // The system finds the directory under the other spelling: that counts.
  EXPECT_TRUE(ensure_dir(upper.c_str()));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir(), dir, upper}));
}

TEST_F(CreatedDirsTest, AnExistingDirectoryCountsAndIsRecorded) {
  EXPECT_TRUE(ensure_dir(base_.c_str()));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir(), base_}));
}

TEST_F(CreatedDirsTest, ADirectoryThatCannotBeCreatedIsNeitherReportedNorRecorded) {
  std::wstring drive = unmapped_drive();
  ASSERT_FALSE(drive.empty());
  EXPECT_FALSE(ensure_dir((drive + L"\\dir").c_str()));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir()}));
}

TEST_F(CreatedDirsTest, TheWalkEndsWithoutASystemCallWhereThereIsNothingToCreate) {
  std::wstring drive = unmapped_drive();
  ASSERT_FALSE(drive.empty());
  // A bare drive is taken to exist, even one that is not there.
  EXPECT_TRUE(ensure_dir(drive.c_str()));
  EXPECT_TRUE(ensure_dir(L"C:"));
  for (std::wstring path : {L"file.txt", L"\\file.txt", (drive + L"\\file.txt").c_str()})
    EXPECT_TRUE(ensure_parent_dirs(path.c_str())) << narrow(path);
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir()}));
}

TEST_F(CreatedDirsTest, TheWalkCreatesMissingDirectoriesTopDown) {
  std::wstring file = base_ + L"\\a\\b\\c\\file.txt";
  EXPECT_TRUE(ensure_parent_dirs(file.c_str()));
  EXPECT_TRUE(is_dir(base_ + L"\\a\\b\\c"));
  // Each level was tried once and failed before the one above it existed,
  // so the entries appear from the top.
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir(), base_ + L"\\a", base_ + L"\\a\\b",
                                                  base_ + L"\\a\\b\\c"}));
}

// The unpacking's workers walk on stacks of 256 KiB: three hundred missing
// levels, each with its own path buffer, must not need a stack per level.
// Run on a thread of 64 KiB (NOTE: Wine gives every thread at least 1 MiB,
// which a walk that recursed would still overrun twice over).
TEST_F(CreatedDirsTest, ThreeHundredMissingLevelsAreMadeOnASmallStack) {
  static std::wstring file;
  file = L"\\\\?\\" + base_;
  for (int level = 0; level < 300; ++level) file += L"\\d";
  const std::wstring deepest = file;
  file += L"\\file.txt";
  static bool made = false;
  HANDLE thread = CreateThread(
      nullptr, 64 * 1024,
      [](void*) -> DWORD {
        made = ensure_parent_dirs(file.c_str());
        return 0;
      },
      nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u) << "the walk ended its thread";
  EXPECT_TRUE(made);
  EXPECT_TRUE(is_dir(deepest));
  // The fixture's removal does not reach this deep: bottom up, by hand.
  for (std::wstring dir = deepest; dir.size() > 4 + base_.size();
       dir.resize(dir.find_last_of(L'\\')))
    RemoveDirectoryW(dir.c_str());
}

TEST_F(CreatedDirsTest, AfterTheLimitDirectoriesAreCreatedButNotRecorded) {
  for (int i = 0; run_state.created_dirs_count < created_dirs_capacity; ++i)
    ASSERT_TRUE(ensure_dir((base_ + L"\\d" + std::to_wstring(i)).c_str()));
  std::wstring extra = base_ + L"\\extra";
  EXPECT_TRUE(ensure_dir(extra.c_str()));
  EXPECT_TRUE(is_dir(extra));
  EXPECT_EQ(run_state.created_dirs_count, created_dirs_capacity);
  // Not recorded, so the next call asks the system again.
  ASSERT_TRUE(RemoveDirectoryW(extra.c_str()));
  EXPECT_TRUE(ensure_dir(extra.c_str()));
  EXPECT_TRUE(is_dir(extra));
}

TEST_F(CreatedDirsTest, ACopyThatCannotBeAllocatedIsNotRecordedButTheDirectoryCounts) {
  ASSERT_TRUE(ensure_dir(base_.c_str()));
  std::wstring dir = base_ + L"\\x";
  failing_allocations = 1;
  EXPECT_TRUE(ensure_dir(dir.c_str()));
  EXPECT_TRUE(is_dir(dir));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir(), base_}));
  EXPECT_TRUE(ensure_dir(dir.c_str()));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{profile_dir(), base_, dir}));
}

TEST_F(CreatedDirsTest, WithoutACopyOfTheProfileDirectoryTheListStartsWithTheNextEntry) {
  std::wstring dir = base_ + L"\\y";
  failing_allocations = 1;
  EXPECT_TRUE(ensure_dir(dir.c_str()));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{dir}));
  // The profile directory exists, so reaching it still ends a walk.
  EXPECT_TRUE(ensure_dir(profile_dir().c_str()));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{dir, profile_dir()}));
}

}  // namespace
