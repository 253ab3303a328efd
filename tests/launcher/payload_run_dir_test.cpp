// The run directory is made by the parent for this run alone: a new
// directory whose access list names only the user and SYSTEM, never one that
// was there before (a shared temporary folder may hold anything).
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include "payload_test_support.h"
#include "support/system_facts.h"

namespace {

struct Security {
  std::string dacl;  // the access list in SDDL, without the "D:" flags
  bool is_protected = false;
};

Security security_of(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Security result;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return result;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  result.is_protected = control & SE_DACL_PROTECTED;
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  std::string sddl = text ? narrow(text) : "";
  LocalFree(text);
  LocalFree(descriptor);
  result.dacl = sddl.substr(std::min(sddl.size(), sddl.find('(')));
  return result;
}

class RunDirTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = fresh_temp_dir(L"run-dir"); }
  void TearDown() override { remove_tree(base_); }
  ProcessResult create(const std::wstring& dir) {
    return run_payload_probe(L"run-dir", wrap_payload(compress_frame(end_record())),
                             quote_argument(dir));
  }
  std::wstring base_;
};

TEST_F(RunDirTest, ANewDirectoryIsOpenToTheUserAndSystemOnly) {
  // Folders above it that are missing are made as before.
  const std::wstring dir = base_ + L"\\missing\\above\\run";
  ProcessResult r = create(dir);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "created\n");
  Security security = security_of(dir);
  EXPECT_EQ(security.dacl, "(A;OICI;FA;;;SY)(A;OICI;FA;;;" + narrow(current_user_sid()) + ")");
  // Wine 8 stores the access list but not its protected flag, so the flag
  // that keeps the parent folder's entries out is checked on Windows only.
  if (!running_under_wine()) EXPECT_TRUE(security.is_protected);
}

TEST_F(RunDirTest, WhateverIsThereAlreadyIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* what;
    bool directory;
  };
  for (const Case& c : {Case{"a directory", true}, Case{"a file", false}}) {
    SCOPED_TRACE(c.what);
    const std::wstring dir = base_ + L"\\taken";
    remove_tree(dir);
    const std::wstring inner = c.directory ? dir + L"\\planted.dll" : dir;
    if (c.directory) CreateDirectoryW(dir.c_str(), nullptr);
    write_file(inner, "planted");
    const Security before = security_of(dir);

    ProcessResult r = create(dir);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, failed to open '" + narrow(dir) + "' for writing.\n");
    EXPECT_EQ(read_file(inner), "planted");
    DWORD attributes = GetFileAttributesW(dir.c_str());
    EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
              c.directory);
    EXPECT_EQ(security_of(dir).dacl, before.dacl);
  }
}

}  // namespace
