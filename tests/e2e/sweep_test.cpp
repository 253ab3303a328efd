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
  // With `with_library`, the probe's main library is there too, as in a
  // run directory.
  std::wstring make_entry(const std::wstring& name, bool as_file = false,
                          bool with_library = false) {
    std::wstring path = temp_dir() + L"\\" + name;
    made_.emplace_back(name, as_file);
    if (as_file) {
      CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    } else {
      CreateDirectoryW(path.c_str(), nullptr);
      CreateDirectoryW((path + L"\\sub").c_str(), nullptr);
      CloseHandle(CreateFileW((path + L"\\sub\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr));
      if (with_library)
        CloseHandle(CreateFileW((path + L"\\probe_app.dll").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr));
    }
    return path;
  }

  // A start of `exe` whose application runs long enough for the sweep,
  // which goes on beside it and stops when it ends.
  void run_once(const std::wstring& exe = probe_exe) {
    ProcessResult r = run_packed(exe, {L"sleep", L"1500"});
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

// A packed program runs as the launcher's only child: with its launcher
// ended from outside, the program alone holds the run directory, and
// another start's sweep must leave it whole until the program has ended.
TEST_F(Sweep, AnOrphanedPackedProgramKeepsItsDirectoryUntilItEnds) {
  const std::wstring go = scratch_ + L"\\go";
  Background parent;
  HANDLE program = start_app(L"console_program_detached_onefile.exe",
                             {L"read-data-later", go}, &parent);
  ASSERT_TRUE(program);
  const std::wstring self = widen(value_in_file(parent.output, "self"));
  const std::wstring dir = self.substr(0, self.find_last_of(L'\\'));
  ASSERT_TRUE(exists(dir + L"\\not_a_dll.txt"));
  ASSERT_TRUE(TerminateProcess(parent.process, 1));
  ASSERT_EQ(WaitForSingleObject(parent.process, 5000), WAIT_OBJECT_0);
  run_once();
  EXPECT_TRUE(exists(dir + L"\\not_a_dll.txt")) << "the directory of a running program was swept";
  write_text_file(go, "");
  ASSERT_EQ(WaitForSingleObject(program, 30000), WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  ASSERT_TRUE(GetExitCodeProcess(program, &code));
  EXPECT_EQ(code, 0u) << "the program could not read its data file";
  run_once();
  EXPECT_FALSE(exists(dir)) << "the program's hold outlived it";
}

// A command-line tool's runs are short: the sweep makes progress in each of
// them, so a few such runs remove the leftovers whole. NOTE: under Wine on
// a loaded machine an application that only returns may still live 100 ms
// or more, so a sweep that waited that long before it began would pass
// now and then; on a quiet machine it fails every time.
TEST_F(Sweep, ShortRunsRemoveLeftoversToo) {
  const std::wstring dead = std::to_wstring(ended_process_id());
  const std::wstring leftovers[] = {make_entry(L"onefile_" + dead + L"_004711_Ab-_9zZ0aB1"),
                                    make_entry(L"onefile_" + dead + L"_004712_Ab-_9zZ0aB2")};
  for (int run = 0; run < 3; ++run) {
    ProcessResult r = run_packed(probe_exe, {L"return", L"0"});
    ASSERT_EQ(r.exit_code, 0u) << r.err;
  }
  for (const std::wstring& path : leftovers) EXPECT_FALSE(exists(path)) << narrow(path);
}

// A sweep that gets nothing done while the application runs (a launcher
// built with a stand-in that keeps its thread from running until then)
// still does its share when the application ends: some entries each run,
// not the whole leftover at once, so a run's end waits for little, and a
// few runs remove it whole.
TEST_F(Sweep, EachRunDoesItsShareEvenWhenTheSweepIsStarved) {
  const std::wstring dir = make_entry(L"onefile_" + std::to_wstring(ended_process_id()) +
                                      L"_004711_Ab-_9zZ0aB1");
  for (int i = 0; i < 24; ++i) write_text_file(dir + L"\\f" + std::to_wstring(i) + L".txt", "x");
  auto files_left = [&] {
    int count = 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir + L"\\*.txt").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do ++count;
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return count;
  };
  int left = files_left();
  for (int run = 0; run < 6 && exists(dir); ++run) {
    ProcessResult r = run_packed(beside(L"probe_app_starved_sweep_onefile.exe"), {L"return", L"0"});
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    const int now = files_left();
    EXPECT_TRUE(!exists(dir) || now < left) << "run " << run << " removed nothing";
    EXPECT_TRUE(run > 0 || now > 0) << "the first run removed the whole leftover";
    left = now;
  }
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

// A template of its own gives its leftovers' names their shape: its last
// component, with {PID}, {TIME_US}, {TIME} and {RANDOM} as they are
// written. A name of that shape is taken only with the application's main
// library in it, a parent that is gone and no holder.
TEST_F(Sweep, LeftoversOfATemplateOfItsOwnGoAndLookAlikesStay) {
  const std::wstring custom_exe = L"probe_app_custom_dir_onefile.exe";  // custom_{PID}_{RANDOM}
  Background parent;
  HANDLE app = nullptr;
  std::wstring killed = start_sleeper(custom_exe, &parent, &app);
  ASSERT_EQ(killed.substr(temp_dir().size() + 1, 7), L"custom_");
  ASSERT_TRUE(TerminateProcess(parent.process, 1));
  ASSERT_EQ(WaitForSingleObject(app, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(exists(killed + L"\\probe_app.dll"));

  const std::wstring dead = std::to_wstring(ended_process_id());
  const std::wstring token = L"Ab-_9zZ0aB1";
  const std::wstring made_leftover = make_entry(L"custom_" + dead + L"_" + token, false, true);
  struct LookAlike {
    std::wstring name;
    bool as_file;
    bool with_library;
  } cases[] = {
      {L"custom_" + dead + L"_" + token.substr(1), false, true},
      {L"custom_" + dead + L"_" + token + L"x", false, true},
      {L"custom_" + dead + L"_Ab-_9zZ0a.1", false, true},
      {L"custom_0" + dead + L"_" + token, false, true},
      {L"custom__" + dead + L"_" + token, false, true},
      {L"custom_" + dead + L"_" + token + L".old", false, true},
      {L"xcustom_" + dead + L"_" + token, false, true},
      {L"custom_" + dead + L"_" + token.substr(0, 10) + L"A", true, false},
      // The right shape, but not this application's: no main library.
      {L"custom_" + dead + L"_" + token.substr(0, 10) + L"B", false, false},
      // A live process that is not a launcher.
      {L"custom_" + std::to_wstring(GetCurrentProcessId()) + L"_" + token, false, true},
  };
  for (const LookAlike& c : cases) make_entry(c.name, c.as_file, c.with_library);
  run_once(beside(custom_exe));
  EXPECT_FALSE(exists(killed)) << "the leftover of a killed parent";
  EXPECT_FALSE(exists(made_leftover)) << "a leftover of a parent that ended by a fail-fast";
  for (const LookAlike& c : cases) {
    std::wstring path = temp_dir() + L"\\" + c.name;
    EXPECT_TRUE(exists(c.as_file ? path : path + L"\\sub\\file.txt")) << narrow(c.name);
  }
}

}  // namespace
