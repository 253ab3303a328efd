// Walking a run directory tree through extended-length paths: to see whether
// the shell's delete can be trusted with it, and to remove what it cannot.
#pragma once

// True when every path in the tree is shorter than MAX_PATH, no name in it
// begins with two dots and the tree holds no symbolic link or junction. The
// shell's delete handles paths of up to MAX_PATH only (Wine's even turns on the
// current directory beyond that), and must not be asked to walk through links.
bool tree_suits_shell_delete(const wchar_t* dir);

// Deletes everything below dir and dir itself, as far as it can. Links and
// junctions inside the tree are removed themselves, never followed, so
// nothing outside the tree is touched. Reports nothing; needs no heap.
void remove_tree(const wchar_t* dir);
