// Directory links for tests, made so that they really exist: under Wine
// CreateSymbolicLinkW reports success and makes nothing, so there the link is
// a Linux symbolic link (which Wine shows as a directory reparse point,
// attributes 0x410); on Windows it is a junction, which needs no privilege.
#pragma once
#include <string>

// Makes `link` point at the existing directory `target`.
bool make_dir_link(const std::wstring& link, const std::wstring& target);
// Removes the link itself. NOTE: Wine cannot remove a Linux link to a
// non-empty directory through any Windows call (error 145), so under Wine
// this goes to the Linux side as well.
bool remove_dir_link(const std::wstring& link);
// True when `path` is there and shows as a directory reparse point.
bool is_dir_link(const std::wstring& path);
