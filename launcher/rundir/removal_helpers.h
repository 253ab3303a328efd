// Threads that delete entries for a removal walk (remove_tree.h), so that
// several deletions are under way at once. The walk keeps every directory
// held while entries below it are handed out, and waits for them before it
// deletes the directory: paths resolve only through held directories.
#pragma once
#include <windows.h>
#include "launcher/entry/run_state.h"

// Room for "\\?\UNC", the longest path the launcher writes and a name.
constexpr int removal_path_capacity = 8 + path_capacity + 2;

// Opens the entry at `path` as itself, checks that it is the entry the
// listing named and deletes it through that handle (remove_tree.cpp).
void remove_listed_entry(const wchar_t* path, const FILE_ID_BOTH_DIR_INFO* listed);

// Takes the helpers for one walk, starting them on first use; false when
// another walk has them or none can be started (the walk then deletes
// everything itself).
bool claim_removal_helpers();
// Hands one entry that is no directory to the helpers (the calling walk
// deletes some itself while the queue is full).
void hand_out_entry(const wchar_t* path, const FILE_ID_BOTH_DIR_INFO* listed);
// Returns once every entry handed out so far is dealt with.
void wait_for_handed_out_entries();
// Gives the helpers back after wait_for_handed_out_entries.
void release_removal_helpers();
