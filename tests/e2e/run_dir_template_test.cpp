// Launchers built with a run directory template of their own: parent and
// child agree on the directory, the application runs from it, and the
// parent removes it at the end.
#include <gtest/gtest.h>
#include <windows.h>
#include <functional>
#include "e2e_support.h"

namespace {

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RunDirTemplate, TheApplicationRunsFromTheTemplatesDirectoryWhichIsRemovedAfterwards) {
  using Vars = std::map<std::string, std::string>;
  const std::wstring cache_company = local_app_data() + L"\\Qorvel E2E";
  struct Case {
    const wchar_t* exe;
    std::function<std::string(Vars&)> expected_dir;
  };
  const Case cases[] = {
      {L"probe_app_custom_dir_onefile.exe",
       [](Vars& vars) {
         return narrow(temp_dir()) + "\\custom_" + vars["QORVEL_ONEFILE_PARENT"] + "_" +
                vars["QORVEL_ONEFILE_RANDOM"];
       }},
      // {Time} publishes its value for the child; {TIME_US} is not used, so
      // it stays unset.
      {L"probe_app_cache_dir_onefile.exe",
       [&cache_company](Vars& vars) {
         EXPECT_EQ(vars["QORVEL_ONEFILE_TIME_US"], "<absent>");
         EXPECT_EQ(vars["QORVEL_ONEFILE_START"].size(), 18u) << vars["QORVEL_ONEFILE_START"];
         return narrow(cache_company) + "\\runs\\run_" + vars["QORVEL_ONEFILE_START"];
       }},
  };
  const std::set<std::wstring> before = run_dirs();
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    ProcessResult env = run_packed(beside(c.exe), {L"print-env"});
    ASSERT_EQ(env.exit_code, 0u) << env.err;
    Vars vars = key_values(env.out);
    const std::string dir = c.expected_dir(vars);
    EXPECT_EQ(vars["library"], dir + "\\probe_app.dll");
    EXPECT_FALSE(exists(widen(dir))) << "the run directory was left behind";

    // Every record lands in the template's directory, nested ones included.
    ProcessResult files = run_packed(beside(c.exe), {L"list-files"});
    ASSERT_EQ(files.exit_code, 0u) << files.err;
    EXPECT_NE(files.out.find("one\\two\\three\\deep.txt"), std::string::npos) << files.out;
  }
  // No directory of the default template was made on the way.
  EXPECT_EQ(run_dirs(), before);
  // The folders above the run directory stay, like the temporary folder.
  EXPECT_TRUE(exists(cache_company + L"\\runs"));
  remove_tree(cache_company);
}

}  // namespace
