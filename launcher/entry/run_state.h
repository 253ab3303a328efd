// The one process-wide record of a run. It lives in zero-initialised static
// storage, so every buffer starts empty and every flag clear.
#pragma once
#include <stdint.h>
#include <windows.h>
#include "payload/stream.h"

constexpr int path_capacity = 4096;  // units, terminator included
using PathBuffer = wchar_t[path_capacity];

constexpr int record_name_capacity = 1024;
constexpr int own_path_capacity = 4097;
constexpr int created_dirs_capacity = 1024;
constexpr int write_chunk_size = 32768;
constexpr int command_line_capacity = 32768;

struct RunState {
  PathBuffer run_dir;
  wchar_t record_name[record_name_capacity];
  PathBuffer target_path;
  PathBuffer main_library_path;
  PayloadStream stream;
  volatile LONG cleanup_armed;
  wchar_t* created_dirs[created_dirs_capacity];
  int32_t created_dirs_count;
  unsigned char write_chunk[write_chunk_size];
  wchar_t own_exe_path_resolved[own_path_capacity];
  wchar_t own_exe_path_reported[own_path_capacity];
  wchar_t own_exe_dir[own_path_capacity];
  PathBuffer child_exe_path;
  wchar_t child_command_line[command_line_capacity];
  // Shared with the console handler thread: taken out with an atomic
  // exchange by whoever closes it, so it is closed exactly once.
  HANDLE volatile child_process;
  // The child while it is created but not yet let run (launch/launch.h),
  // taken out with an atomic exchange by whoever resumes or ends it; and its
  // first thread, for the resume.
  HANDLE volatile created_child;
  HANDLE created_child_thread;
  // Whether that child already runs, up to its wait for files_ready, the
  // event that the parent sets once every file is closed.
  bool child_runs_ahead;
  HANDLE files_ready;
  // In child mode, the parent that check_parent (launcher/parent_check.h)
  // found.
  DWORD parent_process_id;
  // The thread that creates the child while the files are written; the
  // clean-up waits for it, so that no child is created behind its back. It
  // creates nothing once cleanup_started is set (by cleanup_run, first).
  HANDLE volatile child_creator;
  volatile LONG cleanup_started;
  // The file being written while a record is extracted, else none: a failed
  // run closes it before removing the run directory, which it would keep.
  HANDLE open_file;
  // The run directory held open for the whole run (rundir/run_dir_hold.h);
  // shared with the console handler thread like child_process.
  HANDLE volatile run_dir_hold;
};

extern RunState run_state;
