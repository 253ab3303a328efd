// Starts that the system's policy refuses in the run directory: the
// launcher goes on to the build's fallback templates in order, removes what
// it unpacked in a refused place (a reused directory stays as it is), and
// names the places and the fixes when every one is refused.
// NOTE: Wine has no application control. These launchers carry a stand-in
// image start (tests/fixtures/apps/refusing_policy.cpp) that refuses every
// image below the folders QORVEL_TEST_REFUSED_BELOW names, with the error
// QORVEL_TEST_REFUSAL gives: the main library's load in the child or in
// the launcher itself, and the packed program's creation.
#include <gtest/gtest.h>
#include <windows.h>
#include <map>
#include <string>
#include <vector>
#include "e2e_support.h"

namespace {

// tests/fixtures/CMakeLists.txt builds each with the run directory in
// {TEMP}\qorvel_policy\<variant>\first and fallbacks in ...\second and
// ...\third.
struct Launcher {
  const wchar_t* variant;
  bool reuse;
  bool program;
};
const Launcher launchers[] = {
    {L"probe_app", false, false},
    {L"probe_app_reuse", true, false},
    {L"console_program", false, true},
    {L"console_program_reuse", true, true},
};
const wchar_t* const place_names[] = {L"first", L"second", L"third"};

constexpr DWORD policy_errors[] = {ERROR_ACCESS_DISABLED_BY_POLICY,
                                   4551 /* ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION */,
                                   577 /* ERROR_INVALID_IMAGE_HASH */};

// The variable that hands a child the refusal channel; the application
// never sees it.
const wchar_t channel_variable[] = L"QORVEL_ONEFILE_POLICY_REFUSED";

std::wstring base_of(const Launcher& launcher) {
  return temp_dir() + L"\\qorvel_policy\\" + launcher.variant;
}
std::wstring place(const Launcher& launcher, int index) {
  return base_of(launcher) + L"\\" + place_names[index];
}

std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

ProcessResult run_refused(const Launcher& launcher, const std::vector<int>& refused, DWORD error) {
  std::wstring folders;
  for (int index : refused) folders += (folders.empty() ? L"" : L";") + place(launcher, index);
  const std::vector<std::wstring> args =
      launcher.program ? std::vector<std::wstring>{L"where", channel_variable}
                       : std::vector<std::wstring>{L"print-env"};
  return run_packed(beside(std::wstring(launcher.variant) + L"_refusing_policy_onefile.exe"), args,
                    {{L"QORVEL_TEST_REFUSED_BELOW", folders},
                     {L"QORVEL_TEST_REFUSAL", std::to_wstring(error)}});
}

// The place the application ran from: the folder above its run directory.
std::wstring ran_from(const Launcher& launcher, const ProcessResult& result) {
  const std::string key = launcher.program ? "self" : "library";
  return folder_of(folder_of(widen(key_values(result.out)[key])));
}

// Each entry of a reused place with its size and last write time.
std::map<std::wstring, std::pair<uint64_t, uint64_t>> listing(const std::wstring& dir) {
  std::map<std::wstring, std::pair<uint64_t, uint64_t>> facts;
  for (const std::wstring& name : entries(dir)) {
    for (const std::wstring& inner : entries(dir + L"\\" + name)) {
      WIN32_FILE_ATTRIBUTE_DATA data = {};
      GetFileAttributesExW((dir + L"\\" + name + L"\\" + inner).c_str(), GetFileExInfoStandard,
                           &data);
      facts[name + L"\\" + inner] = {
          uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow,
          uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime};
    }
  }
  return facts;
}

class PolicyFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Launcher& launcher : launchers) remove_tree(base_of(launcher));
  }
  void TearDown() override { SetUp(); }
};

// Refused in the first place, or in the first two, with each error: the
// start runs from the next place in order. A fresh run leaves nothing in
// any place; a reused one leaves the refused directory as it was, and the
// next start goes straight on to the place that is allowed.
TEST_F(PolicyFallback, ARefusedPlaceGivesWayToTheNextInOrder) {
  const std::vector<int> refusals[] = {{0}, {0, 1}};
  for (const Launcher& launcher : launchers) {
    for (DWORD error : policy_errors) {
      for (const std::vector<int>& refused : refusals) {
        SCOPED_TRACE(narrow(launcher.variant) + ", error " + std::to_string(error) + ", " +
                     std::to_string(refused.size()) + " refused");
        const int allowed = static_cast<int>(refused.size());
        ProcessResult first = run_refused(launcher, refused, error);
        ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
        EXPECT_EQ(ran_from(launcher, first), place(launcher, allowed));
        // Nothing of the refusal reaches the application.
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(key_values(first.out)[narrow(channel_variable)], "<absent>");
        if (!launcher.reuse) {
          for (int index = 0; index < 3; ++index)
            EXPECT_TRUE(entries(place(launcher, index)).empty()) << narrow(place_names[index]);
        } else {
          for (int index : refused)
            EXPECT_EQ(entries(place(launcher, index)).size(), 1u) << "refused, yet not left";
          const auto left = listing(place(launcher, 0));
          ProcessResult again = run_refused(launcher, refused, error);
          ASSERT_EQ(again.exit_code, 0u) << again.out << again.err;
          EXPECT_EQ(ran_from(launcher, again), place(launcher, allowed));
          const auto now = listing(place(launcher, 0));
          for (const auto& [name, facts] : left) {
            EXPECT_TRUE(now.count(name) && now.at(name) == facts)
                << "changed in the refused directory: " << narrow(name);
          }
          EXPECT_EQ(now.size(), left.size());
        }
        remove_tree(base_of(launcher));
      }
    }
  }
}

// Every place refused: one line on standard error names the refusal, each
// place tried and both fixes; a fresh run removes what it unpacked in each.
TEST_F(PolicyFallback, EveryPlaceRefusedEndsWithOneLineNamingPlacesAndFixes) {
  for (const Launcher& launcher : launchers) {
    SCOPED_TRACE(narrow(launcher.variant));
    ProcessResult result = run_refused(launcher, {0, 1, 2}, ERROR_ACCESS_DISABLED_BY_POLICY);
    EXPECT_EQ(result.exit_code, 2u) << result.out;
    ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
    const std::string& line = result.err;
    EXPECT_NE(line.find("policy refused"), std::string::npos) << line;
    EXPECT_NE(line.find("(error 1260)"), std::string::npos) << line;
    EXPECT_NE(line.find("--sign-contents"), std::string::npos) << line;
    EXPECT_NE(line.find("a folder the policy allows"), std::string::npos) << line;
    size_t previous = 0;
    for (int index = 0; index < 3; ++index) {
      const size_t at = line.find(narrow(place(launcher, index)) + "\\");
      EXPECT_NE(at, std::string::npos) << "place " << index << " not named: " << line;
      EXPECT_GE(at, previous) << "places out of order: " << line;
      previous = at;
      EXPECT_EQ(entries(place(launcher, index)).size(), launcher.reuse ? 1u : 0u);
    }
  }
}

// A refusal for another reason (a missing path, a full disk) is the
// application's failure, reported as ever, with no other place tried.
TEST_F(PolicyFallback, OtherFailuresTryNoOtherPlace) {
  for (const Launcher& launcher : launchers) {
    for (DWORD error : {DWORD{ERROR_PATH_NOT_FOUND}, DWORD{ERROR_DISK_FULL}}) {
      SCOPED_TRACE(narrow(launcher.variant) + ", error " + std::to_string(error));
      ProcessResult result = run_refused(launcher, {0}, error);
      EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
      EXPECT_NE(result.err.find(launcher.program ? "Error, couldn't start program"
                                                  : "Error, load DLL."),
                std::string::npos)
          << result.err;
      EXPECT_EQ(result.err.find("policy"), std::string::npos) << result.err;
      EXPECT_TRUE(entries(place(launcher, 1)).empty());
      if (!launcher.reuse) EXPECT_TRUE(entries(place(launcher, 0)).empty());
      remove_tree(base_of(launcher));
    }
  }
}

}  // namespace
