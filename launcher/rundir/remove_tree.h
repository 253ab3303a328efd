// Removing a directory tree so that nothing outside it is ever deleted or
// changed, also while the tree changes underneath: any directory path, any
// thread, several removals at once, no heap.
#pragma once
#include <windows.h>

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
// them and no other walk uses them. Once `*stop` is set (when given) the
// walk ends before its next entry, leaving the rest for a later removal.
bool remove_tree(const wchar_t* dir, bool with_helpers = false,
                 const volatile LONG* stop = nullptr);
