// Flushing needs a handle with write access, and such a handle takes part
// in the sharing checks: held while the application runs, it would make the
// application's own opens without write sharing fail (and the loader's,
// which shares no writing). So the files are flushed once the application
// has returned, and a directory whose application never returns stays
// pending until a later start settles it. An image the application still
// has mapped (the main library and the libraries it loaded) cannot be
// opened for writing at all: the unpacking flushes every image before it
// publishes (flush_extracted_images), and the work here passes over a file
// it cannot open for writing only when it is such an image.
#include "launcher/rundir/reuse_durability.h"
#include "launcher/entry/run_state.h"
#include "launcher/payload/flush_file.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/manifest_reader.h"
#include "launcher/rundir/reuse_marker.h"
#include <windows.h>

namespace {

PathBuffer durable_dir;
PathBuffer durable_at;

bool starts_as_image(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char head[2] = {};
  DWORD got = 0;
  const bool read = ReadFile(file, head, sizeof head, &got, nullptr);
  CloseHandle(file);
  return read && got == 2 && head[0] == 'M' && head[1] == 'Z';
}

bool flush_one(const wchar_t* path, const ManifestFile&, void*) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION && starts_as_image(path);
  const bool flushed = flush_file(file);
  CloseHandle(file);
  return flushed;
}

}  // namespace

bool make_durable_now(const wchar_t* dir, const wchar_t* published_at) {
  static PathBuffer path;
  return each_manifest_file(dir, path, flush_one, nullptr) && mark_durable(dir, published_at);
}

void make_durable_after_run(const wchar_t* dir, const wchar_t* published_at) {
  rt::copy_bounded(durable_dir, dir, path_capacity);
  rt::copy_bounded(durable_at, published_at, path_capacity);
}

void finish_durability() {
  if (!durable_dir[0]) return;
  make_durable_now(durable_dir, durable_at);
  durable_dir[0] = 0;
}
