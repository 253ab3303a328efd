// The one process-wide record of a run: what more than one file of the
// launcher reads or writes. It lives in zero-initialised static storage, so
// every buffer starts empty and every flag clear. Fields are grouped by who
// writes them; what one file alone uses lives in that file.
#pragma once
#include <stdint.h>
#include <windows.h>
#include "launcher/paths/path_buffer.h"
#include "launcher/payload/stream.h"

constexpr int record_name_capacity = 1024;
constexpr int own_path_capacity = 4097;
constexpr int created_dirs_capacity = 1024;
constexpr int command_line_capacity = 32768;

struct RunState {
  // Written by the main thread at start (entry/, paths/), read everywhere.
  PathBuffer run_dir;
  wchar_t own_exe_path_resolved[own_path_capacity];
  wchar_t own_exe_path_reported[own_path_capacity];
  // In child mode, the parent that check_parent (launcher/entry/parent_check.h)
  // found; written once by it.
  DWORD parent_process_id;

  // Written while the payload is unpacked, by the decoding thread (payload/):
  // the record in hand, where it goes, the main library's path, the stream,
  // the directories made so far and the file being written, which a failed
  // run closes before removing the run directory that it would keep.
  wchar_t record_name[record_name_capacity];
  PathBuffer target_path;
  PathBuffer main_library_path;
  PayloadStream stream;
  wchar_t* created_dirs[created_dirs_capacity];
  int32_t created_dirs_count;
  HANDLE open_file;

  // Written by the parent's child start (launch/): the child's path and
  // command line.
  PathBuffer child_exe_path;
  wchar_t child_command_line[command_line_capacity];

  // Shared between the main thread, the thread that creates the child and
  // the console handler thread (rundir/cleanup.h). Each handle is taken out
  // with an atomic exchange by whoever closes, resumes or ends it, so it is
  // closed exactly once:
  // - the child, once it runs;
  HANDLE volatile child_process;
  // - the child while it is created but not yet let run (launch/launch.h);
  HANDLE volatile created_child;
  // - the thread that creates the child while the files are written; the
  //   clean-up waits for it, so that no child is created behind its back. It
  //   creates nothing once cleanup_started is set (by cleanup_run, first);
  HANDLE volatile child_creator;
  // - the run directory held open for the whole run
  //   (launcher/rundir/run_dir_hold.h).
  HANDLE volatile run_dir_hold;
  // Set by the main thread once there is something to remove; set by the
  // clean-up when it begins.
  volatile LONG cleanup_armed;
  volatile LONG cleanup_started;
};

extern RunState run_state;
