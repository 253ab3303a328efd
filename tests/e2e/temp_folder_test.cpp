// Temporary folders the run directory cannot be made in, and one that is
// missing but can be made. TMP and TEMP are set for the launcher alone.
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"

namespace {

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = temp_dir() + L"\\qorvel_temp_folder_test";
    remove_tree(scratch_);
    CreateDirectoryW(scratch_.c_str(), nullptr);
    CreateDirectoryW((scratch_ + L"\\cwd").c_str(), nullptr);
  }
  void TearDown() override { remove_tree(scratch_); }

  ProcessResult run_with_temp(const std::wstring& temp, const std::vector<std::wstring>& args) {
    return run_packed(probe_exe, args, {{L"TMP", temp}, {L"TEMP", temp}}, scratch_ + L"\\cwd");
  }

  std::wstring scratch_;
};

// The one line the launcher writes when it cannot create its run directory
// below `temp`: the report names the run directory itself.
void expect_open_failure(const ProcessResult& r, const std::wstring& temp) {
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "");
  std::string start = "Error, failed to open '" + narrow(temp) + "\\onefile_";
  std::string end = "' for writing.\n";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  ASSERT_TRUE(r.err.size() > start.size() + end.size() && r.err.ends_with(end)) << r.err;
  std::string name = r.err.substr(start.size(), r.err.size() - start.size() - end.size());
  EXPECT_EQ(name.find('\\'), std::string::npos) << "names a path below the run directory";
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

// A folder below a regular file can neither exist nor be made, on Windows
// and under Wine alike, whoever runs the test (it runs as root here, so
// permissions could not stop it).
TEST_F(TempFolder, BelowARegularFileGivesTheOpenMessageAndNothingElse) {
  std::wstring file = scratch_ + L"\\plain_file";
  HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(f);
  for (const std::wstring& temp : {file, file + L"\\missing", file + L"\\missing\\deeper"}) {
    ProcessResult r = run_with_temp(temp, {L"print-env"});
    expect_open_failure(r, temp);
    DWORD attributes = GetFileAttributesW(file.c_str());
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY) << "the file is still a file";
  }
}

// An existing folder that refuses new entries. Under Wine, Z:\proc is the
// Linux /proc, where not even root can create a directory; on Windows a
// folder whose ACL denies writing would serve the same way.
TEST_F(TempFolder, AFolderThatRefusesEntriesGivesTheOpenMessage) {
  std::wstring temp = L"Z:\\proc";
  if (GetFileAttributesW(temp.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no read-only system folder at " << narrow(temp);
  expect_open_failure(run_with_temp(temp, {L"print-env"}), temp);
}

TEST_F(TempFolder, AMissingFolderIsCreatedByTheDirectoryWalk) {
  std::wstring temp = scratch_ + L"\\missing\\deeper\\temp";
  ProcessResult r = run_with_temp(temp, {L"print-env"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.err, "");
  auto vars = key_values(r.out);
  EXPECT_EQ(vars["library"].rfind(narrow(temp) + "\\onefile_", 0), 0u) << vars["library"];
  DWORD attributes = GetFileAttributesW(temp.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  // Only the run directory is removed again; the folders above it stay.
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((temp + L"\\onefile_*").c_str(), &entry);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "the run directory was left behind";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

}  // namespace
