// A reused directory may hold files the application added (its settings,
// a cache): replacing the whole directory would lose them, and an
// application that fails to load on its own would pay a full unpacking on
// every start for nothing. So the files decide, one by one.
#include "launcher/rundir/reuse_repair.h"
#include "formats/app_settings.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/entry/run_state.h"
#include "launcher/payload/extract.h"
#include "launcher/payload/flush_file.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/file_contents.h"
#include "launcher/rundir/manifest_reader.h"
#include <windows.h>

namespace {

constexpr DWORD piece_size = 65536;
unsigned char piece[piece_size];
PathBuffer path;
PathBuffer replacement;
constexpr wchar_t replacement_suffix[] = L".qorvel-repair";

bool is_intact(const wchar_t* file_path, const ManifestFile& file, void*) {
  return file_has_contents(file_path, file.size, file.digest, piece, piece_size);
}

void skip(PayloadStream* stream, uint64_t size) {
  while (size > 0) {
    const DWORD part = size < piece_size ? static_cast<DWORD>(size) : piece_size;
    payload_read(stream, piece, part);
    size -= part;
  }
}

// The record's data into `replacement`, flushed: the directory is one that
// later starts trust.
void write_replacement(PayloadStream* stream, uint64_t size) {
  ensure_parent_dirs(replacement);
  HANDLE file = CreateFileW(replacement, GENERIC_WRITE, payload_file_sharing, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_open_for_writing(replacement);
  while (size > 0) {
    const DWORD part = size < piece_size ? static_cast<DWORD>(size) : piece_size;
    payload_read(stream, piece, part);
    DWORD written = 0;
    if (!WriteFile(file, piece, part, &written, nullptr) || written != part) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      DeleteFileW(replacement);
      fail(messages::unpack_file, error);
    }
    size -= part;
  }
  const bool flushed = flush_file(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!flushed) {
    DeleteFileW(replacement);
    fail(messages::unpack_file, error);
  }
}

}  // namespace

Repair repair_in_place(const wchar_t* dir, PayloadStream* stream) {
  if (each_manifest_file(dir, path, is_intact, nullptr)) return Repair::intact;
  while (read_record_name(stream)) {
    if (!record_name_is_safe(run_state.record_name)) fail_plain(messages::decode_data);
    rt::copy_bounded(path, dir, path_capacity);
    rt::append_bounded(path, L"\\", path_capacity);
    rt::append_bounded(path, run_state.record_name, path_capacity);
    const uint64_t size = read_record_size(stream);
    uint64_t stored_size = 0, digest = 0;
    if (manifest_file_facts(run_state.record_name, &stored_size, &digest) && stored_size == size &&
        file_has_contents(path, size, digest, piece, piece_size)) {
      skip(stream, size);
      continue;
    }
    rt::copy_bounded(replacement, path, path_capacity);
    rt::append_bounded(replacement, replacement_suffix, path_capacity);
    write_replacement(stream, size);
    // A file mapped as an image cannot be replaced while it runs.
    if (!MoveFileExW(replacement, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DeleteFileW(replacement);
      return Repair::in_use;
    }
  }
  payload_finish(stream);
  return Repair::repaired;
}
