// Flushing needs a handle with write access, and such a handle takes part
// in the sharing checks: held while the application runs, it would make the
// application's own opens without write sharing fail (and the loader's,
// which shares no writing). So the files are flushed once the application
// has returned, and a directory whose application never returns stays
// pending until a later start settles it. An image still mapped then
// cannot be opened for writing at all: the main library (or program) was
// flushed before publishing (flush_extracted_main_file); any other (a
// library the main library loaded from the directory) leaves the marker
// pending, for a later start that has mapped nothing yet.
#include "launcher/rundir/reuse_durability.h"
#include "launcher/entry/run_state.h"
#include "launcher/payload/flush_file.h"
#include "launcher/rt/rt.h"
#include "launcher/rundir/manifest_reader.h"
#include "launcher/rundir/reuse_check.h"
#include "launcher/rundir/reuse_marker.h"
#include <windows.h>

namespace {

PathBuffer durable_dir;
PathBuffer durable_at;

struct FlushWork {
  const wchar_t* main_file;  // flushed before publishing
  bool all_flushed;
};

// Goes on past a file it cannot flush, so that as much as can be is on the
// disk for the start that settles the rest.
bool flush_one(const wchar_t* path, const ManifestFile&, void* context) {
  FlushWork* work = static_cast<FlushWork*>(context);
  HANDLE file = CreateFileW(path, GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_SHARING_VIOLATION || rt::wcscmp(path, work->main_file) != 0)
      work->all_flushed = false;
    return true;
  }
  if (!flush_file(file)) work->all_flushed = false;
  CloseHandle(file);
  return true;
}

}  // namespace

bool make_durable_now(const wchar_t* dir, const wchar_t* published_at) {
  static PathBuffer path;
  static PathBuffer main_file;
  static wchar_t main_name[record_name_capacity];
  manifest_main_library(main_name, record_name_capacity);
  rt::copy_bounded(main_file, dir, path_capacity);
  rt::append_bounded(main_file, L"\\", path_capacity);
  rt::append_bounded(main_file, main_name, path_capacity);
  FlushWork work = {main_file, true};
  each_manifest_file(dir, path, flush_one, &work);
  return work.all_flushed && mark_durable(dir, published_at);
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
