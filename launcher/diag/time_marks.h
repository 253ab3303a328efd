// Named moments of a start, for the benchmark's account of where a start's
// time goes and for the support trace (launcher/diag/trace.h). A shipped
// launcher's mark is a trace line, or with the trace unset one call that
// tests a flag; the benchmark links a recorder in time_marks.cpp's place
// (bench/win/time_mark_recorder.cpp), which traces nothing.
#pragma once

enum class TimeMark {
  entered,                // wWinMain, after the system's process start; reads QORVEL_TRACE
  mode_chosen,            // parent or child, the environment settled
  run_dir_guessed,        // the template expanded from the environment
  dir_held,               // the reused directory opened as this start's hold
  dir_is_plain,           // ... a plain directory, not a link
  marker_read,            // ... holding this payload's marker
  owner_checked,          // ... owned by this user
  files_checked,          // ... every directory and file of the manifest there
  shell_answered,         // the shell's folder, awaited
  previous_version_taken, // an update: the previous version's directory moved and pruned
  unpacked,               // every record written or kept, the payload read to its end
  folder_tidied,          // other versions' directories looked at
  contents_checked,       // a directory not yet durable: every file read and compared
  main_library_loaded,    // LoadLibrary of the main library returned
  entering_main_library,  // run_code about to be called
  count
};

// Text for each mark, in the enum's order, for the recorder's output.
inline constexpr const char* time_mark_names[] = {
    "entered",       "mode_chosen",   "run_dir_guessed",     "dir_held",
    "dir_is_plain",  "marker_read",   "owner_checked",       "files_checked",
    "shell_answered", "previous_version_taken", "unpacked", "folder_tidied", "contents_checked", "main_library_loaded",
    "entering_main_library",
};
static_assert(sizeof time_mark_names / sizeof time_mark_names[0] ==
              static_cast<int>(TimeMark::count));

void time_mark(TimeMark mark);

// Amounts a start reports beside its marks: what an update's first start took
// from the previous version's directory and what it unpacked.
enum class TimeTally {
  files_taken,
  bytes_taken,
  files_unpacked,
  bytes_unpacked,
  count
};

inline constexpr const char* time_tally_names[] = {
    "files_taken", "bytes_taken", "files_unpacked", "bytes_unpacked",
};
static_assert(sizeof time_tally_names / sizeof time_tally_names[0] ==
              static_cast<int>(TimeTally::count));

void time_tally(TimeTally tally, unsigned long long amount);
