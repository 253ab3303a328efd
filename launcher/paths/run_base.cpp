// The checks of QORVEL_RUN_BASE (run_base.h): the shape of the text first,
// then the folder it names, through one handle.
#include "launcher/paths/run_base.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/trace.h"
#include "launcher/paths/env.h"
#include "launcher/paths/exe_path.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/dir_owner.h"
#include "launcher/rundir/plain_dir.h"
#include <windows.h>

namespace {

// As long as a shell folder may be: the template has its own room after it.
constexpr DWORD base_capacity = MAX_PATH + 1;

wchar_t chosen[base_capacity];
bool has_base;

bool is_letter(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

// "X:\" and then names without ".", "..", empty names or what Windows
// forbids in a name (a ':' would open a stream). Null when the text has
// that shape, else why not.
const char* shape_refusal(const wchar_t* value) {
  if (value[0] == L'\\' && value[1] == L'\\')
    return "a network share or a device path, not a local folder";
  if (!is_letter(value[0]) || value[1] != L':') return "a relative path";
  if (value[2] != L'\\') return "relative to a drive's current folder";
  const wchar_t* name = value + 3;
  for (const wchar_t* p = name;; ++p) {
    if (*p == L'\\' || *p == 0) {
      const size_t length = static_cast<size_t>(p - name);
      const bool dots = (length == 1 && name[0] == L'.') ||
                        (length == 2 && name[0] == L'.' && name[1] == L'.');
      if (dots || (length == 0 && *p == L'\\')) return "not a plain absolute path";
      if (*p == 0) return nullptr;
      name = p + 1;
      continue;
    }
    if (*p < 32 || *p == L'/' || *p == L':' || *p == L'*' || *p == L'?' || *p == L'"' ||
        *p == L'<' || *p == L'>' || *p == L'|')
      return "not a plain absolute path";
  }
}

// Whether the path the system reaches through `dir` is `path` itself, with
// no link, junction or substituted drive on the way ("\\?\" left aside).
bool reached_as_named(HANDLE dir, const wchar_t* path) {
  static wchar_t reached[base_capacity + 8];
  const DWORD length = final_path_of_handle(dir, reached, base_capacity + 8);
  if (length == 0 || length >= base_capacity + 8) return false;
  strip_final_path_prefix(reached, path);
  return CompareStringOrdinal(reached, -1, path, -1, TRUE) == CSTR_EQUAL;
}

// The folder behind a value of the right shape: null when it may be used.
const char* folder_refusal(const wchar_t* path) {
  const wchar_t root[] = {path[0], L':', L'\\', 0};
  const UINT drive = GetDriveTypeW(root);
  if (drive == DRIVE_REMOTE) return "on a network drive, not a local folder";
  if (drive == DRIVE_NO_ROOT_DIR || drive == DRIVE_UNKNOWN) return "on no drive of this machine";
  HANDLE dir = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (dir == INVALID_HANDLE_VALUE) return "no folder of that name can be opened";
  const char* refusal = nullptr;
  if (!is_plain_directory(dir, path) || !reached_as_named(dir, path))
    refusal = "not a plain folder: a file, a link or a junction, or one on the way";
  else if (!is_owned_by_this_user(dir))
    refusal = "not owned by this user";
  CloseHandle(dir);
  return refusal;
}

// The variable's value, as given, for the warning.
wchar_t given[base_capacity];

// Reads `variable` into `chosen`; null when it is accepted or absent or
// empty (`has_base` tells which), else why it is refused.
const char* read_and_check(const wchar_t* variable) {
  has_base = false;
  const DWORD read = GetEnvironmentVariableW(variable, given, base_capacity);
  if (read == 0) return nullptr;
  if (read >= base_capacity) {
    given[0] = 0;
    return "longer than a folder's path may be";
  }
  rt::copy_bounded(chosen, given, base_capacity);
  // A final backslash is allowed, and dropped: the template brings its own.
  size_t length = rt::wcslen(chosen);
  while (length > 3 && chosen[length - 1] == L'\\') chosen[--length] = 0;
  const char* refusal = shape_refusal(chosen);
  if (!refusal) refusal = folder_refusal(chosen);
  has_base = !refusal;
  return refusal;
}

}  // namespace

void choose_run_base() {
  if (const char* refusal = read_and_check(L"QORVEL_RUN_BASE")) {
    rt::print(rt::Stream::err, messages::run_base_refused, given, refusal);
    trace("run_base_refused", messages::run_base_refused, given, refusal);
  } else if (has_base) {
    trace("run_base", "%ls: a plain local folder of this user's, in place of {TEMP} and {CACHE_DIR}",
          chosen);
  }
  if (has_base) env_set("QORVEL_ONEFILE_RUN_BASE", chosen);
  else env_unset("QORVEL_ONEFILE_RUN_BASE");
}

void take_parents_run_base() { read_and_check(L"QORVEL_ONEFILE_RUN_BASE"); }

const wchar_t* run_base() { return has_base ? chosen : nullptr; }
