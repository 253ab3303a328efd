// QORVEL_RUN_BASE: an administrator's folder in place of {TEMP} and
// {CACHE_DIR} in the run directory's template. A start runs below it,
// fresh and reused, parent and child alike; a value that is no plain local
// folder of this user's is refused with one warning line, the start goes on
// from the built-in place, and nothing is written where the value pointed.
#include <gtest/gtest.h>
#include <windows.h>
#include <functional>
#include "dir_links.h"
#include "e2e_support.h"

namespace {

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class RunBase : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    if (is_dir_link(link_)) remove_dir_link(link_);
    remove_tree(root_);
    remove_tree(local_app_data() + L"\\Qorvel Reuse E2E\\Marrowfield Lanternkeep");
    remove_tree(local_app_data() + L"\\Qorvel Reuse E2E\\Other Owner");
    remove_tree(local_app_data() + L"\\Qorvel E2E");
  }
  std::wstring make_dir(const std::wstring& name) {
    CreateDirectoryW(root_.c_str(), nullptr);
    const std::wstring dir = root_ + L"\\" + name;
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
  }
  const std::wstring root_ = temp_dir() + L"\\qorvel_run_base_e2e";
  const std::wstring link_ = root_ + L"\\link";
};

// Where the application ran from: the library's path, or the program's.
std::string ran_from(const ProcessResult& r, const char* key) {
  return key_values(r.out)[key];
}

TEST_F(RunBase, AStartRunsBelowTheBaseFreshAndReusedAndLeavesItAsItWas) {
  struct Case {
    const wchar_t* exe;
    const wchar_t* command;
    const char* key;  // the line naming what ran
    bool reused;
  };
  const Case cases[] = {
      {L"probe_app_onefile.exe", L"print-env", "library", false},            // {TEMP}, a child
      {L"probe_app_cache_dir_onefile.exe", L"print-env", "library", false},  // {CACHE_DIR}
      {L"console_program_onefile.exe", L"where", "self", false},
      {L"probe_app_reuse_onefile.exe", L"print-env", "library", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    const std::wstring base = make_dir(L"base");
    // A final backslash is the folder itself.
    for (const std::wstring& given : {base, base + L"\\"}) {
      const ProcessResult r =
          run_packed(beside(c.exe), {c.command}, {{L"QORVEL_RUN_BASE", given}});
      ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(starts_with(ran_from(r, c.key), narrow(base) + "\\")) << r.out;
    }
    // A fresh run removes its directory; what the template names above it
    // stays, as it does in the temporary folder.
    if (!c.reused) {
      for (const std::wstring& name : entries(base))
        EXPECT_TRUE(name == L"Qorvel E2E") << narrow(name);
    }
    remove_tree(base);
  }
}

TEST_F(RunBase, AValueThatIsNoPlainLocalFolderOfThisUsersIsRefusedAndTheStartGoesOn) {
  const std::wstring real = make_dir(L"real");
  CreateDirectoryW((real + L"\\sub").c_str(), nullptr);
  ASSERT_TRUE(make_dir_link(link_, real));
  write_text_file(root_ + L"\\a file", "");
  // Another user's folder, as the owner query's stand-in in
  // probe_app_reuse_other_owner_onefile sees it (Wine stores no owner).
  const std::wstring others = make_dir(L"others");
  write_text_file(others + L"\\.other-owner", "");
  struct Case {
    std::wstring value;
    const char* reason;
    const wchar_t* exe = L"probe_app_onefile.exe";
  };
  const Case cases[] = {
      {L"qorvel_run_base_e2e", "a relative path"},
      {root_.substr(0, 2) + L"qorvel_run_base_e2e", "relative to a drive's current folder"},
      {L"\\\\server\\share\\base", "a network share or a device path, not a local folder"},
      {L"\\\\?\\UNC\\server\\share\\base", "a network share or a device path, not a local folder"},
      {L"\\\\?\\" + real, "a network share or a device path, not a local folder"},
      {root_ + L"\\real\\..\\real", "not a plain absolute path"},
      {root_ + L"\\real\\\\sub", "not a plain absolute path"},
      {root_ + L"\\real:stream", "not a plain absolute path"},
      {root_ + L"\\missing", "no folder of that name can be opened"},
      {root_ + L"\\a file", "not a plain folder: a file, a link or a junction, or one on the way"},
      {link_, "not a plain folder: a file, a link or a junction, or one on the way"},
      {link_ + L"\\sub", "not a plain folder: a file, a link or a junction, or one on the way"},
      {others, "not owned by this user", L"probe_app_reuse_other_owner_onefile.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.value));
    const ProcessResult r =
        run_packed(beside(c.exe), {L"print-env"}, {{L"QORVEL_RUN_BASE", c.value}});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "Warning, QORVEL_RUN_BASE '" + narrow(c.value) + "' is not used (" +
                         c.reason + "): the run directory goes to its built-in place.\n");
    const std::string library = ran_from(r, "library");
    EXPECT_FALSE(starts_with(library, narrow(root_))) << library;
    EXPECT_TRUE(starts_with(library, narrow(temp_dir())) ||
                starts_with(library, narrow(local_app_data())))
        << library;
  }
  // Nothing was written where a refused value pointed.
  EXPECT_EQ(entries(real), std::set<std::wstring>{L"sub"});
  EXPECT_EQ(entries(real + L"\\sub"), std::set<std::wstring>{});
  EXPECT_EQ(entries(others), std::set<std::wstring>{L".other-owner"});
}

// The child finds its parent's directory through the parent's choice, not
// through a variable its starter may set: given to a parent start, that
// variable is replaced, and nothing runs from where it pointed.
TEST_F(RunBase, TheParentsChoiceForItsChildCannotBeForged) {
  const std::wstring forged = make_dir(L"forged");
  const ProcessResult r = run_packed(beside(L"probe_app_onefile.exe"), {L"print-env"},
                                     {{L"QORVEL_ONEFILE_RUN_BASE", forged}});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_TRUE(starts_with(ran_from(r, "library"), narrow(temp_dir()) + "\\onefile_")) << r.out;
  EXPECT_EQ(entries(forged), std::set<std::wstring>{});
}

}  // namespace
