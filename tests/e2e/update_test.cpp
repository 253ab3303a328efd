// An update of a reusing application: version 2's first start, with version
// 1's directory beside it, takes the files that did not change from it and
// unpacks the rest (tests/fixtures/make_update_data.py), and never touches
// a directory a running version uses.
#include <gtest/gtest.h>
#include <windows.h>
#include "background_runs.h"
#include "dir_facts.h"
#include "e2e_support.h"

namespace {

const wchar_t marker[] = L".qorvel-complete";
const wchar_t* const checks[] = {L"names", L"contents"};

std::wstring product_dir(const std::wstring& check) {
  return local_app_data() + L"\\Qorvel Reuse E2E\\Update " + check;
}

std::wstring exe(const std::wstring& check, int version) {
  return L"update_" + check + L"_v" + std::to_wstring(version) + L"_onefile.exe";
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The directory a start of `exe` ran from.
std::wstring run_dir_of(const std::wstring& exe) {
  ProcessResult r = run_packed(beside(exe), {L"print-env"});
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  return folder_of(widen(key_values(r.out)["library"]));
}

// list-files without the marker's line: what the payload put there.
std::string files_of(const std::wstring& exe) {
  std::string text;
  for (const std::string& line : lines(list_files(exe)))
    if (line.rfind(narrow(marker) + "\t", 0) != 0) text += line + "\n";
  return text;
}

// Changes the first bytes of a file, keeping its size.
void damage_at_its_size(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "damaged!", 8, &written, nullptr));
  CloseHandle(file);
}

class Update : public BackgroundRuns {
 protected:
  Update() : BackgroundRuns(L"qorvel_update_cwd") {}
  void SetUp() override {
    BackgroundRuns::SetUp();
    for (const wchar_t* check : checks) remove_tree(product_dir(check));
  }
  void TearDown() override {
    BackgroundRuns::TearDown();
    for (const wchar_t* check : checks) remove_tree(product_dir(check));
  }
  // Each version's files and directory as a first start into an empty
  // folder gives them; the folder is left empty.
  struct Unpacked {
    std::string files;
    std::wstring dir;
  };
  Unpacked unpacked_alone(const std::wstring& check, int version) {
    remove_tree(product_dir(check));
    Unpacked alone = {files_of(exe(check, version)), run_dir_of(exe(check, version))};
    remove_tree(product_dir(check));
    return alone;
  }
};

// Files kept, changed (one at its size), added, removed, renamed, a file
// turned into a directory, and a kept file damaged at its size in version
// 1's directory: version 2's first start gives exactly version 2's files,
// takes the unchanged ones without writing them, and version 1's directory
// is gone. Later starts of both run as ever.
TEST_F(Update, TheFirstStartOfANewVersionTakesOnlyWhatDidNotChange) {
  for (const wchar_t* check : checks) {
    SCOPED_TRACE(narrow(check));
    const Unpacked v1 = unpacked_alone(check, 1), v2 = unpacked_alone(check, 2);
    ASSERT_NE(v1.files, v2.files);

    ASSERT_EQ(run_dir_of(exe(check, 1)), v1.dir);
    damage_at_its_size(v1.dir + L"\\damaged.bin");
    auto old = snapshot(v1.dir);

    EXPECT_EQ(files_of(exe(check, 2)), v2.files);
    EXPECT_FALSE(exists(v1.dir));
    // Taken, not written anew: the very files of version 1, with their id
    // and time of last write (a file written anew may get the id of the one
    // it replaced, as Linux file systems under Wine give it).
    auto updated = snapshot(v2.dir);
    for (const wchar_t* name : {L"kept.bin", L"kept.txt", L"deep\\er\\kept.bin"})
      EXPECT_TRUE(updated[name] == old[name]) << narrow(name) << " was written anew";
    EXPECT_FALSE(updated[L"damaged.bin"] == old[L"damaged.bin"]);

    const auto settled = snapshot(v2.dir);
    EXPECT_EQ(files_of(exe(check, 2)), v2.files);
    EXPECT_TRUE(snapshot(v2.dir) == settled) << "a later start wrote";
    EXPECT_EQ(files_of(exe(check, 1)), v1.files);
  }
}

// A version that still runs keeps its directory whole: the new version
// unpacks in full beside it, and the running one goes on with its files.
TEST_F(Update, ARunningVersionsDirectoryIsNeverTaken) {
  for (const wchar_t* check : checks) {
    SCOPED_TRACE(narrow(check));
    const Unpacked v2 = unpacked_alone(check, 2);
    Background parent;
    HANDLE running = start_app(exe(check, 1), {L"pid-sleep", L"60000"}, &parent);
    ASSERT_TRUE(running);
    const std::wstring v1_dir = folder_of(widen(value_in_file(parent.output, "library")));
    const auto before = snapshot(v1_dir);

    EXPECT_EQ(files_of(exe(check, 2)), v2.files);
    EXPECT_TRUE(snapshot(v1_dir) == before) << "the running version's directory was changed";
    EXPECT_EQ(WaitForSingleObject(running, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(running, 0);
    WaitForSingleObject(running, 10000);
  }
}

// Ended from outside at moments spread over its start (it takes, unpacks a
// file of 48 MB, publishes): version 1's directory is whole or gone, never
// part of either version, and the next start of version 2 runs with
// exactly its files.
TEST_F(Update, AStartEndedWhileItUpdatesLeavesEachVersionWholeOrGone) {
  const std::wstring check = L"names";
  const Unpacked v2 = unpacked_alone(check, 2);
  for (DWORD delay : {0, 40, 80, 120, 160, 200, 260, 320, 400, 500, 650, 800}) {
    SCOPED_TRACE(delay);
    remove_tree(product_dir(check));
    const std::wstring v1_dir = run_dir_of(exe(check, 1));
    const auto v1_whole = snapshot(v1_dir);

    Background update = start_in_background(beside(exe(check, 2)), {L"return", L"0"}, scratch_);
    ASSERT_TRUE(update.process) << update.failure;
    started_.push_back(update.process);
    Sleep(delay);
    TerminateProcess(update.process, 1);
    ASSERT_EQ(WaitForSingleObject(update.process, 10000), WAIT_OBJECT_0);

    if (exists(v1_dir)) EXPECT_TRUE(snapshot(v1_dir) == v1_whole) << "version 1 changed";
    EXPECT_EQ(files_of(exe(check, 2)), v2.files);
  }
}

}  // namespace
