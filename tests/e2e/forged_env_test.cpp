// A start whose environment names a live copy of the same executable as
// its parent, with run identifiers forged to lead elsewhere: any process
// of the user can start a launcher so. It must never load a library from
// outside a run directory of its own, and it runs as a parent start.
#include <gtest/gtest.h>
#include <windows.h>
#include "dir_links.h"
#include "e2e_support.h"

namespace {

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");

std::wstring probe_dll() {
  std::wstring dll = L"Z:" + widen(QORVEL_PROBE_APP_DLL);
  for (wchar_t& unit : dll)
    if (unit == L'/') unit = L'\\';
  return dll;
}

// The main library in the run directory of a parent start's own, from the
// identifiers its application saw.
std::string library_of_own_run(std::map<std::string, std::string>& vars) {
  return narrow(temp_dir()) + "\\onefile_" + vars["QORVEL_ONEFILE_PARENT"] + "_" +
         vars["QORVEL_ONEFILE_TIME_US"] + "_" + vars["QORVEL_ONEFILE_RANDOM"] + "\\probe_app.dll";
}

class ForgedEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = run_dirs();
    scratch_ = temp_dir() + L"\\qorvel_forged_env_cwd";
    CreateDirectoryW(scratch_.c_str(), nullptr);
    // The live instance: any running copy of the same executable passes
    // the parent check.
    live_ = start_in_background(probe_exe, {L"pid-sleep", L"120000"}, scratch_);
    ASSERT_NE(live_.process, nullptr) << live_.failure;
    live_app_ = wait_for_number(live_.output, "pid");
    ASSERT_NE(live_app_, 0u) << "the live instance never ran its application";
    live_parent_ = GetProcessId(live_.process);
  }
  void TearDown() override {
    // Its application ended, the live instance removes its run directory.
    if (HANDLE app = OpenProcess(PROCESS_TERMINATE, FALSE, live_app_)) {
      TerminateProcess(app, 0);
      CloseHandle(app);
    }
    if (live_.process) {
      EXPECT_EQ(WaitForSingleObject(live_.process, 60000), WAIT_OBJECT_0);
      CloseHandle(live_.process);
    }
    if (!link_.empty()) EXPECT_TRUE(remove_dir_link(link_));
    for (const std::wstring& dir : planted_) remove_tree(dir);
    EXPECT_EQ(run_dirs(), before_) << "a run directory was left behind";
    remove_tree(scratch_);
  }

  // `dir` with a main library of the probe's name in it: what the forged
  // values lead to.
  std::wstring plant_library(const std::wstring& dir) {
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring library = dir + L"\\probe_app.dll";
    EXPECT_TRUE(CopyFileW(probe_dll().c_str(), library.c_str(), FALSE)) << narrow(library);
    return library;
  }

  std::wstring run_dir_named(const std::wstring& time_us, const std::wstring& random) const {
    return temp_dir() + L"\\onefile_" + std::to_wstring(live_parent_) + L"_" + time_us + L"_" +
           random;
  }

  Background live_;
  DWORD live_app_ = 0;
  DWORD live_parent_ = 0;
  std::vector<std::wstring> planted_;
  std::wstring link_;
  std::set<std::wstring> before_;
  std::wstring scratch_;
};

TEST_F(ForgedEnvironment, NoLibraryOutsideTheRunDirectoryIsLoaded) {
  const std::wstring evil = temp_dir() + L"\\qorvel_forged_evil";
  planted_.push_back(evil);
  const std::wstring evil_library = plant_library(evil);

  // Each forged pair of TIME_US and RANDOM, and the library the default
  // template would lead a child to with it.
  struct Case {
    const char* what;
    std::wstring time_us, random;
    std::wstring planted;  // the library a trusting child would load
  };
  std::vector<Case> cases = {
      {"a path with ..", L"123456", L"A\\..\\qorvel_forged_evil", evil_library},
      {"a backslash", L"123456", L"AAAAA\\AAAAA", L""},
      {"an over-long token", L"123456", std::wstring(5000, L'A'), L""},
      {"an over-long time", L"1234567", L"AAAAAAAAAAA", L""},
      {"letters in the time", L"12345a", L"AAAAAAAAAAA", L""},
      // The library a trusting child would load, through the link.
      {"a name that points at a link", L"654321", L"BBBBBBBBBBA",
       run_dir_named(L"654321", L"BBBBBBBBBBA") + L"\\probe_app.dll"},
  };
  for (Case& c : cases) {
    if (!c.planted.empty() || c.random.size() > 100) continue;
    // The directory the forged values name, with a library in it.
    const std::wstring dir = run_dir_named(c.time_us, c.random);
    std::wstring top = dir.substr(0, dir.find(L'\\', temp_dir().size() + 1));
    planted_.push_back(top);
    CreateDirectoryW(top.c_str(), nullptr);
    c.planted = plant_library(dir);
  }
  const std::wstring link = run_dir_named(L"654321", L"BBBBBBBBBBA");
  ASSERT_TRUE(make_dir_link(link, evil));
  link_ = link;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EnvChanges forged = {{L"QORVEL_ONEFILE_PARENT", std::to_wstring(live_parent_)},
                               {L"QORVEL_ONEFILE_TIME_US", c.time_us},
                               {L"QORVEL_ONEFILE_RANDOM", c.random}};
    ProcessResult r = run_packed(probe_exe, {L"print-env"}, forged, scratch_);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    if (r.exit_code != 0) continue;
    auto vars = key_values(r.out);
    // A parent start: the application's parent is the launcher started
    // here, which made its own run directory and identifiers.
    EXPECT_NE(vars["QORVEL_ONEFILE_PARENT"], std::to_string(live_parent_));
    EXPECT_NE(vars["QORVEL_ONEFILE_RANDOM"], narrow(c.random));
    EXPECT_NE(vars["library"], narrow(c.planted));
    EXPECT_EQ(vars["library"], library_of_own_run(vars));
  }
}

// The launcher writes its id as plain digits. White space around them or a
// sign names no parent, even with that launcher alive: a child taking it
// would end at its {PID} expansion, so the start runs as a parent start of
// its own and the application runs.
TEST_F(ForgedEnvironment, AParentIdOfAnotherShapeGivesAParentStart) {
  const std::wstring live = std::to_wstring(live_parent_);
  for (const std::wstring& value : {L" " + live, L"+" + live, live + L" "}) {
    SCOPED_TRACE("QORVEL_ONEFILE_PARENT=\"" + narrow(value) + "\"");
    ProcessResult r =
        run_packed(probe_exe, {L"print-env"}, {{L"QORVEL_ONEFILE_PARENT", value}}, scratch_);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    if (r.exit_code != 0) continue;
    auto vars = key_values(r.out);
    // The application's parent is the launcher started here.
    EXPECT_NE(vars["QORVEL_ONEFILE_PARENT"], "<absent>");
    EXPECT_NE(vars["QORVEL_ONEFILE_PARENT"], narrow(live));
    EXPECT_EQ(vars["library"], library_of_own_run(vars));
  }
}

}  // namespace
