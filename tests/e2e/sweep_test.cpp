// Leftovers of runs whose parent was ended from outside are removed by a
// later start; directories still in use and everything that merely looks
// like a run directory are left alone.
#include <gtest/gtest.h>
#include <windows.h>
#include "background_runs.h"

namespace {

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class Sweep : public BackgroundRuns {
 protected:
  Sweep() : BackgroundRuns(L"qorvel_sweep_test") {}
  void TearDown() override {
    BackgroundRuns::TearDown();
    for (const auto& [name, as_file] : made_) {
      std::wstring path = temp_dir() + L"\\" + name;
      if (as_file) DeleteFileW(path.c_str());
      else remove_tree(path);
    }
  }

  // A launcher running the probe's "pid-sleep"; returns its run directory's
  // full path and a handle to the application's process.
  std::wstring start_sleeper(const std::wstring& exe, Background* parent, HANDLE* app) {
    *app = start_app(exe, {L"pid-sleep", L"60000"}, parent);
    std::wstring library = widen(value_in_file(parent->output, "library"));
    return library.substr(0, library.find_last_of(L'\\'));
  }

  // A directory (or a file) in the temporary-files folder with a file in it.
  std::wstring make_entry(const std::wstring& name, bool as_file = false) {
    std::wstring path = temp_dir() + L"\\" + name;
    made_.emplace_back(name, as_file);
    if (as_file) {
      CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    } else {
      CreateDirectoryW(path.c_str(), nullptr);
      CreateDirectoryW((path + L"\\sub").c_str(), nullptr);
      CloseHandle(CreateFileW((path + L"\\sub\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr));
    }
    return path;
  }

  // The id of a process that has ended.
  void run_once() {
    ProcessResult r = run_packed(probe_exe, {L"return", L"0"});
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    ASSERT_EQ(r.out + r.err, "");
  }

  std::vector<std::pair<std::wstring, bool>> made_;
};

TEST_F(Sweep, LeftoversOfKilledParentsGoWithTheNextStart) {
  Background parent;
  HANDLE app = nullptr;
  std::wstring killed = start_sleeper(L"probe_app_onefile.exe", &parent, &app);
  ASSERT_TRUE(exists(killed));
  ASSERT_TRUE(TerminateProcess(parent.process, 1));
  ASSERT_EQ(WaitForSingleObject(app, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(exists(killed)) << "a killed parent cannot clean up";
  // One more as a parent that ended by a fail-fast would leave it.
  std::wstring aborted = make_entry(L"onefile_" + std::to_wstring(ended_process_id()) +
                                    L"_004711_Ab-_9zZ0aB1");
  run_once();
  EXPECT_FALSE(exists(killed));
  EXPECT_FALSE(exists(aborted));
}

// Without the job, the application runs on after its parent was killed,
// from its run directory, which stays whole until it ends.
TEST_F(Sweep, AnOrphanedApplicationKeepsItsDirectoryUntilItEnds) {
  Background parent;
  HANDLE app = nullptr;
  std::wstring dir = start_sleeper(L"probe_app_detached_onefile.exe", &parent, &app);
  ASSERT_TRUE(exists(dir + L"\\probe_app.dll"));
  ASSERT_TRUE(TerminateProcess(parent.process, 1));
  ASSERT_EQ(WaitForSingleObject(parent.process, 5000), WAIT_OBJECT_0);
  run_once();
  EXPECT_TRUE(exists(dir + L"\\empty.bin")) << "the directory of a running application was swept";
  EXPECT_TRUE(exists(dir + L"\\probe_app.dll"));
  TerminateProcess(app, 0);
  ASSERT_EQ(WaitForSingleObject(app, 5000), WAIT_OBJECT_0);
  run_once();
  EXPECT_FALSE(exists(dir));
}

TEST_F(Sweep, LookAlikesAndLiveRunsAreLeftAlone) {
  const std::wstring dead = std::to_wstring(ended_process_id());
  const std::wstring tail = L"_123456_AAAAAAAAAAA";
  struct LookAlike {
    std::wstring name;
    bool as_file;
  } cases[] = {
      {L"onefile_notes", false},
      {L"onefile_" + dead + L"_12345_AAAAAAAAAAA", false},
      {L"onefile_" + dead + L"_1234567_AAAAAAAAAAA", false},
      {L"onefile_" + dead + L"_123456_AAAAAAAAAA", false},
      {L"onefile_" + dead + L"_123456_AAAAAAAAAAAA", false},
      {L"onefile_" + dead + L"_123456_AAAAAAAAA.A", false},
      {L"onefile_0" + dead + tail, false},
      {L"onefile__" + dead + tail, false},
      {L"onefile_" + dead + tail + L".old", false},
      {L"onefile_" + dead + tail, true},
      // A live process that is not a launcher: its id says it may still be
      // using the directory.
      {L"onefile_" + std::to_wstring(GetCurrentProcessId()) + tail, false},
  };
  for (const LookAlike& c : cases) make_entry(c.name, c.as_file);
  Background parent;
  HANDLE app = nullptr;
  std::wstring live = start_sleeper(L"probe_app_onefile.exe", &parent, &app);
  ASSERT_TRUE(exists(live));
  run_once();
  for (const LookAlike& c : cases) {
    std::wstring path = temp_dir() + L"\\" + c.name;
    EXPECT_TRUE(exists(c.as_file ? path : path + L"\\sub\\file.txt")) << narrow(c.name);
  }
  EXPECT_TRUE(exists(live + L"\\probe_app.dll")) << "the run directory of a live launcher";
}

}  // namespace
