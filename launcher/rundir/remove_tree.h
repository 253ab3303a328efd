// Removing a directory tree so that nothing outside it is ever deleted or
// changed, also while the tree changes underneath: any directory path, any
// thread, several removals at once, no heap.
#pragma once
#include <windows.h>

// How much a removal may delete, shared by the removals of one sweep.
// Another thread may lower `allowed` at any moment; a walk stops before
// its next entry once `deleted` has reached it.
struct RemovalBudget {
  volatile LONG deleted;
  volatile LONG allowed;
};

// Deletes everything below dir and dir itself, as far as it can. Links and
// junctions, in the tree or as dir itself, are removed as themselves, never
// followed. Each directory is held open without delete sharing from the
// moment it is checked until its contents are gone, so it cannot be swapped
// for a link in between; every entry is opened as itself, checked to be the
// entry that was listed, and deleted through that handle. An entry that
// changed since it was listed is left for the next attempt. Returns true
// when dir no longer exists. Reports nothing. `with_helpers` lets helper
// threads (launcher/rundir/removal_helpers.h) delete the entries that are no
// directories while the walk goes on, where the machine has processors for
// them and no other walk uses them. With a `budget` the walk counts
// each entry it deletes and ends before its next entry once the count has
// reached what the budget allows, leaving the rest for a later removal
// (entries handed to helpers are not counted: a budget goes without them).
bool remove_tree(const wchar_t* dir, bool with_helpers = false,
                 RemovalBudget* budget = nullptr);
