// Record extraction: names, target paths, file data, and the directories
// that the files need, remembered so each is created only once.
#include "launcher/payload/extract.h"
#include "launcher/diag/trace.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "formats/manifest_format.h"
#include "launcher/paths/expand.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/private_dir.h"
#include <windows.h>

namespace {

// One piece of a record on its way from the stream to its file.
constexpr int write_chunk_size = 32768;
unsigned char write_chunk[write_chunk_size];

constexpr wchar_t home_spec[] = L"{HOME}";

// A copy that cannot be allocated is simply not recorded: the directory
// still counts as existing, and the list never holds an entry without a path.
void remember_dir(const wchar_t* path) {
  if (run_state.created_dirs_count >= created_dirs_capacity) return;
  wchar_t* copy = rt::wcsdup(path);
  if (!copy) return;
  run_state.created_dirs[run_state.created_dirs_count++] = copy;
}

bool is_known_dir(const wchar_t* path) {
  for (int32_t i = 0; i < run_state.created_dirs_count; ++i) {
    if (rt::wcscmp(run_state.created_dirs[i], path) == 0) return true;
  }
  return false;
}

// The user's profile is taken to exist, so no walk ever tries to create it
// or anything above it.
void seed_created_dirs() {
  wchar_t home[path_capacity];
  if (!expand_path_spec(home, home_spec, path_capacity)) fail_expand_spec(home_spec);
  remember_dir(home);
}

bool is_bare_drive(const wchar_t* path) { return path[0] && path[1] == L':' && !path[2]; }

wchar_t upper_ascii(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? unit - 32 : unit; }

bool starts_with_word(const wchar_t* text, const char* word) {
  for (; *word; ++text, ++word) {
    if (upper_ascii(*text) != static_cast<wchar_t>(*word)) return false;
  }
  return true;
}

// A reserved device name: the part before the first dot, trailing spaces
// dropped, is CON, PRN, AUX, NUL, or COM or LPT with a digit 1-9 or a
// superscript one, two or three. "nul.txt" and "Con .tar.gz" open devices.
bool is_device_component(const wchar_t* start, const wchar_t* end) {
  const wchar_t* base_end = start;
  while (base_end < end && *base_end != L'.') ++base_end;
  while (base_end > start && base_end[-1] == L' ') --base_end;
  const long length = base_end - start;
  if (length == 3) {
    return starts_with_word(start, "CON") || starts_with_word(start, "PRN") ||
           starts_with_word(start, "AUX") || starts_with_word(start, "NUL");
  }
  if (length != 4 || !(starts_with_word(start, "COM") || starts_with_word(start, "LPT")))
    return false;
  const wchar_t digit = start[3];
  return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

// A component made of dots and spaces only: path normalisation takes ".."
// as a step up and strips trailing dots and spaces, so it can put its file
// outside the run directory.
bool is_dots_and_spaces(const wchar_t* start, const wchar_t* end) {
  if (start == end || (*start != L'.' && *start != L' ')) return false;
  for (const wchar_t* p = start; p < end; ++p) {
    if (*p != L'.' && *p != L' ') return false;
  }
  return true;
}

// In a directory unpacked for reuse the marker is written last, beside the
// main library: a record there under its name (in any letter case, with the
// dots and spaces the system drops) would stand in for it or block it.
bool names_the_marker(const wchar_t* name) {
  while (*name == L'\\' || *name == L'/') ++name;  // doubled separators collapse
  size_t length = rt::wcslen(name);
  while (length && (name[length - 1] == L'.' || name[length - 1] == L' ')) --length;
  if (length != sizeof manifest_format::marker_name - 1) return false;
  for (size_t i = 0; i < length; ++i) {
    const wchar_t unit = name[i] >= L'A' && name[i] <= L'Z' ? name[i] + 32 : name[i];
    if (unit != static_cast<wchar_t>(manifest_format::marker_name[i])) return false;
  }
  return true;
}

}  // namespace

bool record_name_is_safe(const wchar_t* name) {
  if (qorvel_app_reuse && names_the_marker(name)) return false;
  const wchar_t* start = name;
  for (const wchar_t* p = name;; ++p) {
    if (*p && *p != L'\\' && *p != L'/') continue;
    if (is_dots_and_spaces(start, p) || is_device_component(start, p)) return false;
    if (!*p) return true;
    start = p + 1;
  }
}

bool read_record_name(PayloadStream* stream) {
  wchar_t* name = run_state.record_name;
  for (int i = 0;; ++i) {
    if (i >= record_name_capacity) rt::abort();
    unsigned char unit[2];
    payload_read(stream, unit, sizeof unit);
    name[i] = static_cast<wchar_t>(unit[0] | unit[1] << 8);
    if (!name[i]) return i > 0;
  }
}

uint64_t read_record_size(PayloadStream* stream) {
  unsigned char bytes[8];
  payload_read(stream, bytes, sizeof bytes);
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | bytes[i];
  return size;
}

void build_target_path() {
  rt::copy_bounded(run_state.target_path, run_state.run_dir, path_capacity);
  rt::append_bounded(run_state.target_path, L"\\", path_capacity);
  rt::append_bounded(run_state.target_path, run_state.record_name, path_capacity);
}

void extract_record(PayloadStream* stream) {
  uint64_t remaining = read_record_size(stream);
  // A damaged or forged payload must not write outside the run directory or
  // to a device: such a name is refused like a file that cannot be opened.
  if (!record_name_is_safe(run_state.record_name)) fail_open_for_writing(run_state.target_path);
  // A directory that could not be made shows itself when the file is opened.
  ensure_parent_dirs(run_state.target_path);
  HANDLE file = CreateFileW(run_state.target_path, GENERIC_WRITE, payload_file_sharing, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_open_for_writing(run_state.target_path);
  run_state.open_file = file;
  while (remaining > 0) {
    DWORD piece = remaining < write_chunk_size ? static_cast<DWORD>(remaining) : write_chunk_size;
    payload_read(stream, write_chunk, piece);
    DWORD written = 0;
    if (!WriteFile(file, write_chunk, piece, &written, nullptr))
      fail(messages::unpack_file, GetLastError());
    remaining -= piece;
  }
  run_state.open_file = nullptr;
  CloseHandle(file);
}

void create_run_dir(const wchar_t* run_dir) {
  // Its folder (the temporary folder) is normally there: made at once, the
  // directory needs no walk, and no walk means no lookup of the profile
  // folder that seeds it, which would bind SHELL32 before the first file.
  if (!create_private_dir(run_dir)) {
    if (GetLastError() != ERROR_PATH_NOT_FOUND) fail_open_for_writing(run_dir);
    ensure_parent_dirs(run_dir);
    if (!create_private_dir(run_dir)) fail_open_for_writing(run_dir);
  }
  remember_dir(run_dir);
  trace("run_dir_made", "%ls: new, open to this user and the system only", run_dir);
}

namespace {
// Cuts `path` at its last backslash; false when it has none past index 0,
// which is never a separator worth cutting at ("\x" has no parent here).
bool cut_last_component(wchar_t* path) {
  size_t cut = rt::wcslen(path);
  while (cut > 0 && path[cut] != L'\\') --cut;
  if (cut == 0) return false;
  path[cut] = 0;
  return true;
}
}  // namespace

// A loop, not a recursion: the unpacking's workers run it on small stacks
// (launcher/rt/thread_start.h), and a path may have two thousand levels.
bool ensure_parent_dirs(const wchar_t* path) {
  if (!path) rt::abort();
  wchar_t parent[path_capacity];
  rt::copy_bounded(parent, path, path_capacity);
  if (!cut_last_component(parent)) return true;
  const size_t parent_length = rt::wcslen(parent);
  // Up until a directory is there (or the top is reached), then down again,
  // each cut undone and its directory made: the last one's result counts.
  bool made = ensure_dir(parent);
  while (!made && cut_last_component(parent)) made = ensure_dir(parent);
  for (size_t end = rt::wcslen(parent); end < parent_length; end = rt::wcslen(parent)) {
    parent[end] = L'\\';
    made = ensure_dir(parent);
  }
  return made;
}

bool ensure_dir(const wchar_t* path) {
  if (run_state.created_dirs_count == 0) seed_created_dirs();
  if (is_known_dir(path)) return true;
  if (is_bare_drive(path)) return true;
  const bool made = CreateDirectoryW(path, nullptr) != 0;
  if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  remember_dir(path);
  return true;
}
