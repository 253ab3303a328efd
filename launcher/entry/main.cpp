// The launcher's entry: one pass through the run in a fixed order. Parent
// mode unpacks the payload, runs the child and removes the run directory;
// child mode finds the parent's directory and hands over to the main library.
// Built for reuse, the parent runs the main library itself from a checked
// directory unpacked once (launcher/rundir/reuse_check.h, launcher/rundir/reuse_publish.h).
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "launcher/diag/time_marks.h"
#include "launcher/diag/trace.h"
#include "launcher/launch/files_ready.h"
#include "launcher/launch/launch.h"
#include "launcher/launch/policy_refusal.h"
#include "launcher/entry/library_search.h"
#include "launcher/entry/program_image.h"
#include "launcher/launch/start_program_directly.h"
#include "launcher/entry/main_library.h"
#include "launcher/entry/parent_check.h"
#include "launcher/entry/program_mode.h"
#include "launcher/entry/run_dir_lookup.h"
#include "launcher/entry/run_dir_places.h"
#include "launcher/entry/run_state.h"
#include "formats/app_settings.h"
#include "launcher/paths/env.h"
#include "launcher/paths/run_base.h"
#include "launcher/paths/run_ids.h"
#include "launcher/payload/extract.h"
#include "formats/payload_format.h"
#include "launcher/payload/overlapped_extract.h"
#include "formats/payload_data.h"
#include "launcher/payload/stream.h"
#include "launcher/progress/progress_window.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/thread_start.h"
#include "launcher/rundir/cleanup.h"
#include "launcher/rundir/plain_dir.h"
#include "launcher/rundir/previous_version.h"
#include "launcher/rundir/reuse_check.h"
#include "launcher/rundir/reuse_publish.h"
#include "launcher/rundir/reuse_durability.h"
#include "launcher/rundir/reuse_marker.h"
#include "launcher/rundir/reuse_repair.h"
#include "launcher/rundir/run_dir_hold.h"
#include <windows.h>

namespace {

// The parent's id, and the payload it unpacks: a child takes the run
// directory only when it was unpacked from its own payload.
void publish_own_process_id() {
  wchar_t id[run_id_text_capacity];
  own_process_id_text(id);
  env_set("QORVEL_ONEFILE_PARENT", id);
  env_set("QORVEL_ONEFILE_PAYLOAD", qorvel_app_payload_digest);
}

// An application that updates itself (renames its running executable, puts
// the new version in its place and starts it) hands the new version its own
// run variables, with a live parent of the same path: the new version must
// not run the old version's files.
bool parent_unpacked_own_payload() {
  const wchar_t* named = env_get("QORVEL_ONEFILE_PAYLOAD");
  return rt::wcscmp(named ? named : L"", qorvel_app_payload_digest) == 0;
}

void open_payload() {
  PayloadStream* stream = &run_state.stream;
  // A payload too short to hold its header is no payload at all.
  if (payload_size < payload_format::header_size) fail_plain(messages::data_header);
  stream->cursor = payload_data;
  payload_check_header(stream);
  payload_open(stream, payload_size - payload_format::header_size);
}

[[noreturn]] void run_child_mode(int argc, wchar_t** argv) {
  // A well-formed payload starts with the main library. Without one there is
  // nothing to run, and going on would start yet another copy.
  if (!read_record_name(&run_state.stream)) fail_plain(messages::decode_data);
  build_target_path();
  rt::copy_bounded(run_state.main_library_path, run_state.target_path, path_capacity);
  wait_for_files_ready();
  take_refusal_channel();
  // Held also by the child, so that a parent ended from outside leaves the
  // directory of an application that still runs from it in place.
  hold_run_dir();
  // Held, the directory can no longer be swapped for a link: what chose
  // child mode is checked again on what is held.
  if (!run_state.run_dir_hold || !is_plain_directory(run_state.run_dir_hold, run_state.run_dir))
    fail(messages::load_dll, ERROR_CANT_RESOLVE_FILENAME);
  // Nothing more is read: the decoder and its window (128 MiB with a long
  // window) must not stay committed for the application's whole life.
  payload_close(&run_state.stream);
  rt::exit(enter_main_library(argc, argv));
}

void extract_all_records(void (*on_main_library)() = nullptr,
                         void (*on_spare_processor)() = nullptr) {
  extract_overlapped(&run_state.stream, on_main_library, on_spare_processor);
  trace("files_written", "%ls: %lld bytes", run_state.run_dir,
        static_cast<long long>(progress_bytes_written));
}

// A packed program (--exe). It parses its command line by its own rules, so
// it must get the text as typed, not a re-quoted vector; and it has Ctrl+C
// and Ctrl+Break to itself once it runs.
bool runs_a_program() { return program_path_length(run_state.main_library_path) != 0; }

uint32_t child_creation_error;
bool child_command_built;

DWORD WINAPI create_child(void*) {
  if (InterlockedCompareExchange(&run_state.cleanup_started, 0, 0)) return 0;
  child_creation_error = create_built_child();
  return 0;
}

// The system's work of making the child process overlaps with the
// extraction; the child is let run only once every file is closed. The
// thread starts only once the clean-up can see it: a clean-up that began
// before has set the flag the thread looks at first.
void start_creating_child() {
  // A packed program is started by this process itself, once the files are
  // closed (launcher/launch/start_program_directly.h).
  if (runs_a_program()) return;
  // The thread of a place refused before has ended: it is not waited for.
  InterlockedExchangePointer(const_cast<PVOID*>(&run_state.child_creator), nullptr);
  // The line is built here: a stored argument that cannot be expanded ends
  // the run with its clean-up, which waits for the creating thread and so
  // cannot run on it.
  child_creation_error = build_child_command(false);
  child_command_built = true;
  if (child_creation_error) return;
  HANDLE thread =
      rt::start_thread(create_child, nullptr, rt::system_library_stack, CREATE_SUSPENDED);
  if (!thread) return;
  InterlockedExchangePointer(const_cast<PVOID*>(&run_state.child_creator), thread);
  ResumeThread(thread);
}

uint32_t child_created_meanwhile() {
  if (run_state.child_creator) {
    WaitForSingleObject(run_state.child_creator, INFINITE);
    return child_creation_error;
  }
  if (!child_command_built) return create_waiting_child(false);
  return child_creation_error ? child_creation_error : create_built_child();
}

// Reuse mode: the main library runs in this process, from the held and
// checked directory in run_state.run_dir. Nothing is removed at the end, so
// nothing needs a parent that outlives the application, and a second
// process would be most of a reusing start's time (about 65 ms under Wine,
// against some 70 ms for a whole second start of a 960-file application).
// The application gets what a child would: the child's command line, split
// by the same rules, and the same variables. With `may_repair`, a main
// library (or packed program) that fails to load returns the system's error
// instead of ending the run, with this process's working directory as it
// was: the files then decide whether the directory is repaired. A load or
// start refused by the system's policy returns its error always.
uint32_t run_in_this_process(bool may_repair) {
  manifest_main_library(run_state.record_name, record_name_capacity);
  build_target_path();
  rt::copy_bounded(run_state.main_library_path, run_state.target_path, path_capacity);
  if (runs_a_program()) {
    static PathBuffer program;
    rt::copy_bounded(program, run_state.main_library_path, path_capacity);
    program[program_path_length(program)] = 0;
    const uint32_t error = program_image_error(program);
    if (error && (may_repair || is_policy_refusal(error))) return error;
    // A packed program is started from here, without the stock library.
    uint32_t refused = 0;
    const uint32_t exit_code = start_program_directly(true, &refused);
    if (refused) return refused;
    finish_durability();
    rt::exit(exit_code);
  }
  // The child's line comes first: its stored arguments are expanded before
  // the load sets the stored variables, and the library's start-up code
  // sees the directory and argument-0 variables, as a child's does.
  prepare_child_command(false);
  int argc = 0;
  wchar_t** argv = nullptr;
  if (!rt::split_command_line(run_state.child_command_line, nullptr, &argc, &argv))
    fail_plain(messages::allocate_memory);
  // The load may change into the run directory (--cwd); a repair must not
  // find this process inside the directory it may have to move.
  static PathBuffer own_working_dir;
  const DWORD saved = GetCurrentDirectoryW(path_capacity, own_working_dir);
  unsigned long error = 0;
  HMODULE library = load_main_library(&error);
  if (!library && (may_repair || is_policy_refusal(error))) {
    if (saved && saved < static_cast<DWORD>(path_capacity)) SetCurrentDirectoryW(own_working_dir);
    return error;
  }
  if (!library) fail(messages::load_dll, error);
  const int exit_code = enter_loaded_main_library(library, argc, argv);
  finish_durability();
  rt::exit(exit_code);
}

// What a start that failed to load would report from a fresh directory.
[[noreturn]] void fail_to_load(uint32_t error) {
  fail(runs_a_program() ? messages::start_program : messages::load_dll, error);
}

// The held directory's files against the payload, after a failed load.
Repair repair_held_dir() {
  open_payload();
  const Repair repair = repair_in_place(run_state.run_dir, &run_state.stream);
  payload_close(&run_state.stream);
  return repair;
}

// A directory published without the durable mark (its first start was
// ended, or the power went, before its files were known to be on the disk)
// may hold files zero-filled at their size: every file is compared with
// the payload, what differs is replaced, and the directory made durable.
// Several starts may do this at once; each writes the same. False when a
// file that differs cannot be replaced (an instance runs it).
bool settle_pending_dir(const wchar_t* target) {
  const Repair repair = repair_held_dir();
  time_mark(TimeMark::contents_checked);
  if (repair == Repair::in_use) return false;
  make_durable_now(run_state.run_dir, target);
  return true;
}

// Unpacks into a staging directory of this start's own beside `target`,
// with the marker last, and leaves it complete in run_dir, held from its
// creation on: in a folder that others can write to, no one can move it
// away and put another of that name in its place. A failure removes it, as
// a fresh run's directory. An update starts from the previous version's
// directory, unless other versions are to be kept as they are.
void unpack_for_reuse(const wchar_t* target) {
  staging_path(run_state.run_dir, target);
  // Ctrl+C, a closed console, logoff or shutdown while this start unpacks
  // removes the staging directory, as it removes a fresh run's directory.
  // The handler stays until the directory is published or given up.
  if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) fail_plain(messages::register_handler);
  if (qorvel_app_keep_other_versions || !adopt_previous_version(target)) {
    create_run_dir(run_state.run_dir);
    hold_run_dir();
  }
  InterlockedExchange(&run_state.cleanup_armed, 1);
  open_payload();
  progress_watch_begin();
  flush_extracted_main_file();
  extract_all_records();
  payload_finish(&run_state.stream);
  payload_close(&run_state.stream);
  time_mark(TimeMark::unpacked);
  if (!write_pending_marker(run_state.run_dir, target))
    fail(messages::unpack_file, GetLastError());
  progress_watch_end();
}

// A published directory that fails the check but is in use cannot be
// replaced: this start runs from its staging directory like a fresh run,
// with a child (which finds the directory by the parent's identifiers) and
// the removal at the end, on a console event too (the unpacking's handler
// stays).
int run_from_staging() {
  // Held since it was made (publish_run_dir checked it by file id).
  if (runs_a_program()) leave_interrupts_to_program();
  uint32_t exit_code = launch_child(runs_a_program());
  // Told by a child that its load was refused, which it does not report
  // itself: reported here, as a child of a fresh run would.
  if (child_was_refused_by_policy()) fail(messages::load_dll, exit_code);
  cleanup_run();
  return static_cast<int>(exit_code);
}

// The directory that passed the check (or another start's that did) may
// still hold a main library zero-filled at its own size: the check compares
// sizes. When the application will not load, the files decide: as stored,
// the error is the application's and is reported as a fresh run would;
// otherwise what differs is replaced in place, once, and what the
// application added stays. What this start unpacked itself is run or
// reported as it is. A policy refusal says nothing about the files: it
// returns with the error in `refused` and leaves the directory as it is.
int run_reusing(uint32_t* refused) {
  DirCheck found = find_and_check_reuse_dir();
  static PathBuffer target;
  rt::copy_bounded(target, run_state.run_dir, path_capacity);
  for (bool may_repair = true;; may_repair = false) {
    bool unpacked_here = false;
    if (found != DirCheck::complete) {
      unpack_for_reuse(target);
      switch (publish_run_dir(run_state.run_dir, target)) {
        case Publication::own:
          unpacked_here = true;
          break;
        case Publication::other:
          break;
        case Publication::none:
          return run_from_staging();
        case Publication::lost:
          // What has the staging directory's name may not be this start's.
          InterlockedExchange(&run_state.cleanup_armed, 0);
          fail_open_for_writing(target);
      }
      // The staging directory is published or removed: from here on a
      // failure must leave the published directory alone.
      InterlockedExchange(&run_state.cleanup_armed, 0);
      // The application, run in this process, has the console's events to
      // itself.
      SetConsoleCtrlHandler(console_ctrl_handler, FALSE);
      rt::copy_bounded(run_state.run_dir, target, path_capacity);
    }
    const bool durable = unpacked_here || last_complete_is_durable();
    if (may_repair) tidy_reuse_folder(run_state.run_dir, !qorvel_app_keep_other_versions);
    time_mark(TimeMark::folder_tidied);
    // This start's own unpacking goes to the disk once the application has
    // returned.
    if (unpacked_here) make_durable_after_run(target, target);
    if (!durable && !settle_pending_dir(target)) {
      if (!set_aside_published(target)) {
        unpack_for_reuse(target);
        return run_from_staging();
      }
      found = DirCheck::missing;
      continue;
    }
    const uint32_t error = run_in_this_process(may_repair && !unpacked_here);
    if (is_policy_refusal(error)) {
      // Left for later starts as it is: what this one unpacked goes to the
      // disk first, as after a run.
      finish_durability();
      *refused = error;
      return 0;
    }
    const Repair repair = repair_held_dir();
    if (repair == Repair::intact) fail_to_load(error);
    if (repair == Repair::repaired) continue;
    // A damaged file an instance still runs: the directory is replaced,
    // or where that cannot be, run around from a staging directory of this
    // start's own.
    if (!set_aside_published(target)) {
      unpack_for_reuse(target);
      return run_from_staging();
    }
    found = DirCheck::missing;
  }
}

// Reuse mode in each place in turn while the system's policy refuses the
// application in the one before.
int run_reusing_where_allowed() {
  for (int place = 0;; ++place) {
    use_run_dir_place(place);
    uint32_t refused = 0;
    const int exit_code = run_reusing(&refused);
    if (!refused) return exit_code;
    release_run_dir();
    refused_by_policy_at(run_state.run_dir, refused);
  }
}

// A child of a run from a staging directory (run_from_staging) finds it by
// its parent's identifiers; every other child of a reusing launcher runs
// from the published directory.
void use_parents_staging_dir() {
  if (!env_get("QORVEL_ONEFILE_RANDOM")) return;
  static PathBuffer staging;
  staging_path(staging, run_state.run_dir);
  const DWORD attributes = GetFileAttributesW(staging);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    rt::copy_bounded(run_state.run_dir, staging, path_capacity);
}

// Any live copy of the same executable passes the parent check, with an
// environment its starter chose. So a start runs as a child only where its
// parent could have unpacked: identifiers of the shapes a parent writes
// (no "..", no backslash), naming a plain directory, not a link to
// somewhere else. Anything else makes it a parent start.
bool found_parents_run_dir() {
  if (!stored_run_ids_have_their_shape() || !parent_unpacked_own_payload() ||
      !use_parents_run_dir_place())
    return false;
  take_parents_run_base();
  expand_run_dir();
  if (qorvel_app_reuse) use_parents_staging_dir();
  const bool plain = is_plain_directory_at(run_state.run_dir);
  trace("run_dir_found", "%ls: %s", run_state.run_dir,
        plain ? "the parent's, a plain directory" : "none, or a link: not the parent's");
  return plain;
}

// A fresh run in run_state.run_dir: unpacks, runs the application and
// returns its exit code; a load or start that the system's policy refused
// before the application ran leaves the error in `refused` instead.
uint32_t run_fresh(uint32_t* refused) {
  // The extraction names it, and starts the child, only when it is empty:
  // a place refused before named its own.
  run_state.main_library_path[0] = 0;
  open_payload();
  // Armed only once the run directory is this run's own, and never in child
  // mode: the clean-up, also that of a failure, must never remove something
  // that was there before, nor the directory of a parent that still runs.
  create_run_dir(run_state.run_dir);
  hold_run_dir();
  InterlockedExchange(&run_state.cleanup_armed, 1);

  progress_watch_begin();
  extract_all_records(start_creating_child);
  // Reading stops at the end record, before the frame's checksum: finishing
  // the frame makes a damaged payload fail here instead of running.
  payload_finish(&run_state.stream);
  payload_close(&run_state.stream);
  progress_watch_end();
  if (runs_a_program()) {
    leave_interrupts_to_program();
    return start_program_directly(false, refused);
  }
  const uint32_t exit_code = run_created_child(child_created_meanwhile());
  if (child_was_refused_by_policy()) *refused = exit_code;
  return exit_code;
}

}  // namespace

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = rt::argc;
  wchar_t** argv = rt::argv;
  time_mark(TimeMark::entered);
  restrict_library_search();
  const bool child_mode = check_parent() && found_parents_run_dir();
  // A child runs from its creation on, so its parent may have ended before
  // it looked: none of the files can be trusted, and a run of its own was
  // never asked for.
  if (!child_mode && handed_files_ready_event()) rt::exit(1);

  if (!child_mode) {
    env_unset("QORVEL_ONEFILE_START");
    env_unset("QORVEL_ONEFILE_TIME_US");
    env_unset("QORVEL_ONEFILE_RANDOM");
    withdraw_files_ready_variable();
    publish_own_process_id();
    choose_run_base();
    restrict_library_search_in_parent();
  }
  time_mark(TimeMark::mode_chosen);

  if (qorvel_app_reuse && !child_mode) return run_reusing_where_allowed();
  if (child_mode) {
    open_payload();
    run_child_mode(argc, argv);
  }
  if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) fail_plain(messages::register_handler);
  // Each place in turn while the system's policy refuses the application in
  // the one before; a refused directory is removed before the next.
  for (int place = 0;; ++place) {
    use_run_dir_place(place);
    expand_run_dir();
    uint32_t refused = 0;
    const uint32_t exit_code = run_fresh(&refused);
    if (!refused) {
      cleanup_run();
      return static_cast<int>(exit_code);
    }
    remove_run_dir_and_disarm();
    refused_by_policy_at(run_state.run_dir, refused);
  }
}
