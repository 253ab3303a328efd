// The shell's delete works on paths of up to MAX_PATH characters only, while a
// run directory may hold paths of up to 4095 units (record names reach 1023).
// These walks use "\\?\" paths throughout, which have no such limit.
#include "child/remove_tree.h"
#include "launcher/run_state.h"
#include <windows.h>

namespace {

// Room for the prefix, the longest path the launcher writes and "\*".
constexpr int walk_capacity = 8 + path_capacity + 2;

enum class WalkMode { inspect, remove };

struct Walk {
  WalkMode mode;
  wchar_t path[walk_capacity];
  int length;
  int prefix_length;  // units the prefix adds to the path as given
  bool shell_safe;

  bool push(const wchar_t* name) {
    int added = 0;
    while (name[added]) ++added;
    if (length + 1 + added + 2 >= walk_capacity) return false;
    path[length++] = L'\\';
    for (int i = 0; i < added; ++i) path[length++] = name[i];
    path[length] = 0;
    return true;
  }
  void pop(int to) {
    length = to;
    path[length] = 0;
  }
  // Length of the current path as the shell would see it.
  int plain_length() const { return length - prefix_length; }
};

bool is_dot_entry(const wchar_t* name) {
  return name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]));
}

void delete_file(const wchar_t* path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  DeleteFileW(path);
}

// Visits every entry below walk->path, children before their directory.
void walk_contents(Walk* walk) {
  int base = walk->length;
  if (!walk->push(L"*")) {
    walk->shell_safe = false;
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(walk->path, &entry);
  walk->pop(base);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (is_dot_entry(entry.cFileName)) continue;
    if (!walk->push(entry.cFileName)) {
      walk->shell_safe = false;
      continue;
    }
    DWORD attributes = entry.dwFileAttributes;
    if (walk->plain_length() >= MAX_PATH) walk->shell_safe = false;
    // The shell joins paths with its own canonicalisation, which (Wine's at
    // least) takes a name beginning with two dots, such as "..name.txt", for
    // a step up: the delete then misses and the run directory stays.
    if (entry.cFileName[0] == L'.' && entry.cFileName[1] == L'.') walk->shell_safe = false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A symbolic link or junction: remove the link, not what it points to.
      walk->shell_safe = false;
      if (walk->mode == WalkMode::remove) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(walk->path);
        else delete_file(walk->path, attributes);
      }
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      walk_contents(walk);
      if (walk->mode == WalkMode::remove) RemoveDirectoryW(walk->path);
    } else if (walk->mode == WalkMode::remove) {
      delete_file(walk->path, attributes);
    }
    walk->pop(base);
    // Once the shell is ruled out, inspecting further changes nothing.
  } while ((walk->mode == WalkMode::remove || walk->shell_safe) && FindNextFileW(find, &entry));
  FindClose(find);
}

// "\\?\" in front of a drive path, "\\?\UNC\" in place of the "\\" of a UNC
// path; a path that already has the prefix stays as it is.
bool start_walk(Walk* walk, WalkMode mode, const wchar_t* dir) {
  walk->mode = mode;
  walk->shell_safe = true;
  const wchar_t* prefix = L"\\\\?\\";
  const wchar_t* rest = dir;
  if (dir[0] == L'\\' && dir[1] == L'\\') {
    bool extended = (dir[2] == L'?' || dir[2] == L'.') && dir[3] == L'\\';
    prefix = extended ? L"" : L"\\\\?\\UNC";
    rest = extended ? dir : dir + 1;
  }
  walk->length = 0;
  for (const wchar_t* p = prefix; *p; ++p) walk->path[walk->length++] = *p;
  int dir_length = 0;
  for (const wchar_t* p = rest; *p; ++p) {
    if (walk->length + 3 >= walk_capacity) return false;
    walk->path[walk->length++] = *p;
  }
  while (dir[dir_length]) ++dir_length;
  walk->prefix_length = walk->length - dir_length;
  walk->path[walk->length] = 0;
  return true;
}

}  // namespace

bool tree_suits_shell_delete(const wchar_t* dir) {
  Walk walk;
  if (!start_walk(&walk, WalkMode::inspect, dir)) return false;
  DWORD attributes = GetFileAttributesW(walk.path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || walk.plain_length() >= MAX_PATH) return false;
  walk_contents(&walk);
  return walk.shell_safe;
}

void remove_tree(const wchar_t* dir) {
  Walk walk;
  if (!start_walk(&walk, WalkMode::remove, dir)) return;
  DWORD attributes = GetFileAttributesW(walk.path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) walk_contents(&walk);
  RemoveDirectoryW(walk.path);
}
