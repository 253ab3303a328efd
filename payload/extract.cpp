// Record extraction: names, target paths, file data, and the directories
// that the files need, remembered so each is created only once.
#include "payload/extract.h"
#include "diag/messages.h"
#include "diag/report.h"
#include "launcher/run_state.h"
#include "paths/expand.h"
#include "payload/private_dir.h"
#include "rt/rt.h"
#include <windows.h>

namespace {

constexpr wchar_t home_spec[] = L"{HOME}";

// A copy that cannot be allocated is simply not recorded: the directory
// still counts as existing, and the list never holds an entry without a path.
void remember_dir(const wchar_t* path) {
  if (run_state.created_dirs_count >= created_dirs_capacity) return;
  wchar_t* copy = rt::wcsdup(path);
  if (copy) run_state.created_dirs[run_state.created_dirs_count++] = copy;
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

// False for a name with a component, between backslashes or slashes, made
// of dots and spaces only: path normalisation takes ".." as a step up and
// strips trailing dots and spaces, so such a name can put its file outside
// the run directory. The packer never writes one.
bool name_stays_inside(const wchar_t* name) {
  bool only_dots_and_spaces = false;
  for (const wchar_t* p = name;; ++p) {
    if (!*p || *p == L'\\' || *p == L'/') {
      if (only_dots_and_spaces) return false;
      if (!*p) return true;
      only_dots_and_spaces = false;
    } else if (p == name || p[-1] == L'\\' || p[-1] == L'/') {
      only_dots_and_spaces = *p == L'.' || *p == L' ';
    } else if (*p != L'.' && *p != L' ') {
      only_dots_and_spaces = false;
    }
  }
}

}  // namespace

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
  // A damaged or forged payload must not write outside the run directory:
  // such a name is refused like a file that cannot be opened.
  if (!name_stays_inside(run_state.record_name)) fail_open_for_writing(run_state.target_path);
  // A directory that could not be made shows itself when the file is opened.
  ensure_parent_dirs(run_state.target_path);
  HANDLE file = CreateFileW(run_state.target_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_open_for_writing(run_state.target_path);
  while (remaining > 0) {
    DWORD piece = remaining < write_chunk_size ? static_cast<DWORD>(remaining) : write_chunk_size;
    payload_read(stream, run_state.write_chunk, piece);
    DWORD written = 0;
    if (!WriteFile(file, run_state.write_chunk, piece, &written, nullptr))
      fail(messages::unpack_file, GetLastError());
    remaining -= piece;
  }
  CloseHandle(file);
}

void create_run_dir(const wchar_t* run_dir) {
  ensure_parent_dirs(run_dir);
  if (!create_private_dir(run_dir)) fail_open_for_writing(run_dir);
  remember_dir(run_dir);
}

bool ensure_parent_dirs(const wchar_t* path) {
  if (!path) rt::abort();
  wchar_t parent[path_capacity];
  rt::copy_bounded(parent, path, path_capacity);
  // Index 0 is never a separator worth cutting at: "\x" has no parent here.
  size_t cut = rt::wcslen(parent);
  while (cut > 0 && parent[cut] != L'\\') --cut;
  if (cut == 0) return true;
  parent[cut] = 0;
  if (ensure_dir(parent)) return true;
  ensure_parent_dirs(parent);
  return ensure_dir(parent);
}

bool ensure_dir(const wchar_t* path) {
  if (run_state.created_dirs_count == 0) seed_created_dirs();
  if (is_known_dir(path)) return true;
  if (is_bare_drive(path)) return true;
  if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  remember_dir(path);
  return true;
}
