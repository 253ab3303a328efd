// Path template expansion: a walk over the template that copies text and
// collects placeholder names, and the look-up that appends their values.
//
// Two inputs no template of the launcher contains are handled like this:
// - A "}" with no open name is an ordinary unit and is copied: braces have
//   no escape, and treating it as text keeps the walk's one rule for units.
// - A name is collected up to the 1023 units its buffer holds; a longer one
//   cannot be in the placeholder table, so closing it gives false like any
//   other unknown name (never an overflow, never a truncated match).
#include "launcher/paths/expand.h"
#include "formats/app_settings.h"
#include "formats/app_text_limits.h"
#include "launcher/entry/run_state.h"
#include "launcher/paths/exe_path.h"
#include "launcher/paths/run_base.h"
#include "launcher/paths/run_ids.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/shell32.h"
#include <windows.h>
#include <shlobj.h>

namespace {

constexpr int csidl_profile = 40;
constexpr int csidl_local_appdata = 28;

enum class Placeholder {
  temp,
  program,
  program_base,
  program_dir,
  pid,
  home,
  cache_dir,
  company,
  product,
  version,
  file_version,
  product_version,
  random,
  time_us,
  time,
  run_dir,
  launcher,
  launcher_dir,
};

struct PlaceholderEntry {
  const wchar_t* name;
  Placeholder kind;
};

// Compared in this order, without regard to ASCII case.
constexpr PlaceholderEntry placeholder_table[] = {
    {L"TEMP", Placeholder::temp},
    {L"PROGRAM", Placeholder::program},
    {L"PROGRAM_BASE", Placeholder::program_base},
    {L"PROGRAM_DIR", Placeholder::program_dir},
    {L"PID", Placeholder::pid},
    {L"HOME", Placeholder::home},
    {L"CACHE_DIR", Placeholder::cache_dir},
    {L"COMPANY", Placeholder::company},
    {L"PRODUCT", Placeholder::product},
    {L"VERSION", Placeholder::version},
    {L"FILE_VERSION", Placeholder::file_version},
    {L"PRODUCT_VERSION", Placeholder::product_version},
    {L"RANDOM", Placeholder::random},
    {L"TIME_US", Placeholder::time_us},
    {L"TIME", Placeholder::time},
    // Only in the application's stored texts (expand_app_text).
    {L"RUN_DIR", Placeholder::run_dir},
    {L"LAUNCHER", Placeholder::launcher},
    {L"LAUNCHER_DIR", Placeholder::launcher_dir},
};

// The longest values the packer counts the placeholders of a stored text at
// are this code's buffers: {RUN_DIR} and {TEMP} a path's, {LAUNCHER} the
// executable's, {HOME} and {CACHE_DIR} the shell's, {RANDOM} a token.
static_assert(path_capacity == app_text_limits::path_units + 1);
static_assert(own_path_capacity == app_text_limits::launcher_path_units + 1);
static_assert(MAX_PATH == app_text_limits::shell_folder_units);
static_assert(random_token_length == app_text_limits::random_units);

// Folder values arrive with or without a final backslash, depending on the
// system and the folder; the output never ends in one after them.
void remove_trailing_backslashes(wchar_t* output) {
  size_t length = rt::wcslen(output);
  while (length > 0 && output[length - 1] == L'\\') output[--length] = 0;
}

// The system writes the directory itself, bounded by the room that is left
// and by a path's buffer, the longest value the packer counts {TEMP} at in
// a stored text. A directory that does not fit, or a failed query, gives
// false with the output terminated again where it ended, whatever the call
// left there: a template must never go on without it, or "{TEMP}\x" would
// name a folder at the root of the current drive.
bool append_temp_dir(wchar_t* output, size_t capacity) {
  size_t length = rt::wcslen(output);
  size_t room = capacity - length;
  if (room > path_capacity) room = path_capacity;
  DWORD room_units = static_cast<DWORD>(room);
  DWORD written = GetTempPathW(room_units, output + length);
  if (written > 0 && written < room_units) return true;
  output[length] = 0;
  return false;
}

const wchar_t* program_argument() {
  if (rt::argc < 1 || !rt::argv || !rt::argv[0]) rt::abort();
  return rt::argv[0];
}

bool ends_with_exe(const wchar_t* value) {
  size_t length = rt::wcslen(value);
  return length >= 4 && rt::wcsicmp_ascii(value + length - 4, L".exe") == 0;
}

// Only backslashes separate; without one the whole value stays.
void cut_at_last_backslash(wchar_t* value) {
  wchar_t* last_backslash = nullptr;
  for (wchar_t* p = value; *p; ++p) {
    if (*p == L'\\') last_backslash = p;
  }
  if (last_backslash) *last_backslash = 0;
}

// PROGRAM_BASE and PROGRAM_DIR work on the PROGRAM value just appended, never
// on text that stood in the output before it.
bool append_program_part(wchar_t* output, size_t capacity, Placeholder kind) {
  size_t length = rt::wcslen(output);
  wchar_t* value = output + length;
  if (!expand_path_spec(value, L"{PROGRAM}", capacity - length)) return false;
  if (kind == Placeholder::program_base) {
    if (ends_with_exe(value)) value[rt::wcslen(value) - 4] = 0;
    return true;
  }
  cut_at_last_backslash(value);
  return true;
}

// The executable as the system reports it, or its folder (a drive's root
// gives the bare drive, as QORVEL_ONEFILE_DIRECTORY does).
void append_launcher(wchar_t* output, size_t capacity, Placeholder kind) {
  wchar_t* value = output + rt::wcslen(output);
  rt::append_bounded(output, get_own_exe_path(false), capacity);
  if (kind == Placeholder::launcher_dir) cut_at_last_backslash(value);
}

// Where HOME and CACHE_DIR come from in one expansion: the shell, or for a
// guess (expand_path_guess) the environment, noting that it was used.
// The application's stored texts also know the run directory and the
// launcher's own path; a run directory's template never does.
struct FolderSource {
  bool from_environment;
  bool used;
  bool app_text;
};

bool append_folder(wchar_t* output, int folder_id, size_t capacity, FolderSource* source) {
  if (!source->from_environment) return append_shell_folder(output, folder_id, capacity);
  source->used = true;
  // As long as the shell's answer may be; a guess that does not fit is no
  // guess, never a reason to end the process.
  wchar_t value[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(
      folder_id == csidl_profile ? L"USERPROFILE" : L"LOCALAPPDATA", value, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH || rt::wcslen(output) + length >= capacity) return false;
  rt::append_bounded(output, value, capacity);
  return true;
}

// An administrator's folder (launcher/paths/run_base.h) in place of the
// temporary and cache folders of a run directory's template; never in the
// application's texts, whose {TEMP} stays the temporary folder.
bool append_run_base(wchar_t* output, size_t capacity) {
  const wchar_t* base = run_base();
  if (rt::wcslen(output) + rt::wcslen(base) >= capacity) return false;
  rt::append_bounded(output, base, capacity);
  return true;
}

bool append_placeholder(wchar_t* output, size_t capacity, Placeholder kind,
                        FolderSource* source) {
  if ((kind == Placeholder::temp || kind == Placeholder::cache_dir) && !source->app_text &&
      run_base())
    return append_run_base(output, capacity);
  switch (kind) {
    case Placeholder::temp:
      if (!append_temp_dir(output, capacity)) return false;
      break;
    case Placeholder::program:
      rt::append_bounded(output, program_argument(), capacity);
      break;
    case Placeholder::program_base:
    case Placeholder::program_dir:
      return append_program_part(output, capacity, kind);
    case Placeholder::pid:
      append_pid(output, capacity);
      break;
    case Placeholder::home:
      if (!append_folder(output, csidl_profile, capacity, source)) return false;
      break;
    case Placeholder::cache_dir:
      if (!append_folder(output, csidl_local_appdata, capacity, source)) return false;
      break;
    case Placeholder::company:
      rt::append_bounded(output, qorvel_app_company, capacity);
      break;
    case Placeholder::product:
      rt::append_bounded(output, qorvel_app_product, capacity);
      break;
    case Placeholder::version:
    case Placeholder::file_version:
    case Placeholder::product_version:
      rt::append_bounded(output, qorvel_app_version, capacity);
      break;
    case Placeholder::random:
      append_random(output, capacity);
      break;
    case Placeholder::time_us:
      append_time_us(output, capacity);
      break;
    case Placeholder::time:
      append_time(output, capacity);
      break;
    case Placeholder::run_dir:
      rt::append_bounded(output, run_state.run_dir, capacity);
      break;
    case Placeholder::launcher:
    case Placeholder::launcher_dir:
      append_launcher(output, capacity, kind);
      break;
  }
  if (kind == Placeholder::temp || kind == Placeholder::home || kind == Placeholder::cache_dir)
    remove_trailing_backslashes(output);
  return true;
}

bool expand_placeholder(wchar_t* output, size_t capacity, const wchar_t* name,
                        FolderSource* source) {
  for (const PlaceholderEntry& entry : placeholder_table) {
    if (rt::wcsicmp_ascii(name, entry.name) != 0) continue;
    if (entry.kind >= Placeholder::run_dir && !source->app_text) return false;
    return append_placeholder(output, capacity, entry.kind, source);
  }
  return false;
}

bool expand(wchar_t* output, const wchar_t* spec, size_t capacity, FolderSource* source);

}  // namespace

bool append_shell_folder(wchar_t* output, int folder_id, size_t capacity) {
  wchar_t folder[MAX_PATH + 1];
  if (rt::shell_folder_path(folder_id, folder) != S_OK)
    return false;
  rt::append_bounded(output, folder, capacity);
  return true;
}

bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
  FolderSource shell = {false, false, false};
  return expand(output, spec, capacity, &shell);
}

bool expand_app_text(wchar_t* output, const wchar_t* text, size_t capacity) {
  FolderSource shell = {false, false, true};
  return expand(output, text, capacity, &shell);
}

bool expand_path_guess(wchar_t* output, const wchar_t* spec, size_t capacity,
                       bool* guessed_folder) {
  FolderSource environment = {true, false, false};
  const bool expanded = expand(output, spec, capacity, &environment);
  *guessed_folder = environment.used;
  return expanded;
}

namespace {

bool expand(wchar_t* output, const wchar_t* spec, size_t capacity, FolderSource* source) {
  output[0] = 0;
  size_t length = 0;
  wchar_t name[placeholder_name_capacity];
  size_t name_length = 0;
  bool collecting = false;
  bool name_too_long = false;
  for (const wchar_t* p = spec; *p; ++p) {
    if (*p == L'{') {
      collecting = true;
      name_length = 0;
      name_too_long = false;
    } else if (*p == L'}' && collecting) {
      collecting = false;
      name[name_length] = 0;
      if (name_too_long || !expand_placeholder(output, capacity, name, source)) return false;
      length = rt::wcslen(output);
    } else if (collecting) {
      if (name_length + 1 < placeholder_name_capacity) name[name_length++] = *p;
      else name_too_long = true;
    } else {
      if (capacity - length < 2) return false;
      output[length++] = *p;
      output[length] = 0;
    }
  }
  return true;
}

}  // namespace
