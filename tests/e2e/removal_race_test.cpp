// The run directory's removal against a tree that changes while it is being
// removed: a helper thread keeps swapping a subdirectory of the run
// directory for a link to a canary folder outside it. Whatever the timing,
// the canary and every file in it must come through intact.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <thread>
#include "dir_links.h"
#include "e2e_support.h"
#include "launcher/entry/run_state.h"
#include "launcher/rundir/cleanup.h"
#include "support/process.h"

namespace {

constexpr int rounds = 200;
constexpr int canary_files = 8;

void write_text(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// The canary holds the same names as the swapped subdirectory, so that any
// path resolved through the link names a canary file.
std::wstring canary_file(const std::wstring& canary, int i) {
  return canary + L"\\f_" + std::to_wstring(i);
}

// Swaps `sub` for a link to the canary and back, as fast as it can, until
// told to stop. A directory the removal holds cannot be moved, and one the
// removal has deleted cannot be swapped back: both simply end a swap.
struct Swapper {
  std::wstring sub, aside, canary;
  std::atomic<bool> stop{false};
  int links = 0;
  int missing_links = 0;

  void run() {
    while (!stop) {
      if (!MoveFileExW(sub.c_str(), aside.c_str(), 0)) {
        SwitchToThread();
        continue;
      }
      if (make_dir_link(sub, canary)) {
        // The link must really be there, or the round proves nothing.
        if (is_dir_link(sub)) ++links;
        else ++missing_links;
        // Each state lasts about as long as the other, so a removal that
        // checks the tree first meets the link after its check as often as
        // before it.
        Sleep(1);
        remove_dir_link(sub);
      }
      MoveFileExW(aside.c_str(), sub.c_str(), 0);
      Sleep(1);
    }
  }
};

class RemovalRace : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = temp_dir() + L"\\qorvel_removal_race";
    remove_tree(scratch_);
    CreateDirectoryW(scratch_.c_str(), nullptr);
    canary_ = scratch_ + L"\\canary";
    CreateDirectoryW(canary_.c_str(), nullptr);
    for (int i = 0; i < canary_files; ++i) write_text(canary_file(canary_, i), "canary");
    CreateDirectoryW((canary_ + L"\\deeper").c_str(), nullptr);
    write_text(canary_ + L"\\deeper\\g", "canary");
    run_dir_ = scratch_ + L"\\run";
  }
  void TearDown() override {
    run_state.cleanup_armed = 0;
    remove_tree(scratch_);
  }

  // Files on top, which keep a removal busy between listing the run
  // directory and entering the subdirectory that the helper swaps.
  void populate() {
    CreateDirectoryW(run_dir_.c_str(), nullptr);
    for (int i = 0; i < 40; ++i) write_text(run_dir_ + L"\\top_" + std::to_wstring(i), "x");
    CreateDirectoryW((run_dir_ + L"\\sub").c_str(), nullptr);
    for (int i = 0; i < canary_files; ++i) write_text(canary_file(run_dir_ + L"\\sub", i), "x");
    CreateDirectoryW((run_dir_ + L"\\sub\\deeper").c_str(), nullptr);
    write_text(run_dir_ + L"\\sub\\deeper\\g", "x");
  }

  int intact_canary_files() {
    int intact = 0;
    for (int i = 0; i < canary_files; ++i) {
      HANDLE file = CreateFileW(canary_file(canary_, i).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      char text[16] = {};
      DWORD got = 0;
      ReadFile(file, text, sizeof text, &got, nullptr);
      CloseHandle(file);
      if (std::string(text, got) == "canary") ++intact;
    }
    DWORD deeper = GetFileAttributesW((canary_ + L"\\deeper\\g").c_str());
    return deeper == INVALID_FILE_ATTRIBUTES ? -1 : intact;
  }

  std::wstring scratch_, canary_, run_dir_;
};

TEST_F(RemovalRace, ASubdirectorySwappedForALinkNeverLetsTheRemovalOutside) {
  wcscpy(run_state.run_dir, run_dir_.c_str());
  int links = 0;
  for (int round = 0; round < rounds; ++round) {
    populate();
    Swapper swapper;
    swapper.sub = run_dir_ + L"\\sub";
    swapper.aside = run_dir_ + L"\\aside";
    swapper.canary = canary_;
    std::thread helper([&swapper] { swapper.run(); });
    Sleep(round % 3);  // a few swaps before the removal starts, in some rounds
    run_state.cleanup_armed = 1;
    cleanup_run();
    swapper.stop = true;
    helper.join();
    links += swapper.links;
    ASSERT_EQ(swapper.missing_links, 0) << "a link was reported made but is not there";
    ASSERT_EQ(intact_canary_files(), canary_files) << "round " << round;
    ASSERT_NE(GetFileAttributesW(canary_.c_str()), INVALID_FILE_ATTRIBUTES) << "round " << round;
    // What a swap left behind (a directory that came back after the last
    // attempt) goes before the next round.
    remove_tree(run_dir_);
    ASSERT_EQ(GetFileAttributesW(run_dir_.c_str()), INVALID_FILE_ATTRIBUTES) << "round " << round;
  }
  // Most rounds must have seen links, or the race was never run.
  EXPECT_GT(links, rounds) << "links made: " << links;
}

}  // namespace
