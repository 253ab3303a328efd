// Which records must be written one after the other: those that name the
// same file, or where one's file is a directory of the other, or that share
// a directory spelled differently (the first spelling to reach the disk
// names it). Everything else may be written in any order.
#pragma once

// True when the files of records a and b (names below the run directory)
// could touch the same file or directory entry. Names that the file system
// could take for another spelling of some other name (a short-name "~", a
// stream ":", a component ending in a dot or space) conflict with every name.
bool records_conflict(const wchar_t* a, const wchar_t* b);

// The two halves of records_conflict, for a caller that compares one name
// with many and keeps the first half's answer for each: a name that may
// alias another conflicts with every name; names that alias nothing
// conflict when paths_meet.
bool may_alias_another_name(const wchar_t* name);
bool paths_meet(const wchar_t* a, const wchar_t* b);
