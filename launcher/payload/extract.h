// Turning payload records into files below the run directory, creating the
// directories they need. All paths live in run_state.
#pragma once
#include "launcher/payload/stream.h"

// Reads the next record's name into run_state.record_name. Returns false for
// the end record (an empty name). A name of 1024 or more units ends the
// process at once.
bool read_record_name(PayloadStream* stream);
// The 8-byte little-endian size that follows a record's name.
uint64_t read_record_size(PayloadStream* stream);
// False for a name that could leave the run directory or open a device, in
// any component between backslashes or slashes, and, built for reuse, for
// the marker's name beside the main library. The packer never writes one.
bool record_name_is_safe(const wchar_t* name);
// run_state.target_path = run_dir, one backslash, record_name.
void build_target_path();
// How every payload file is opened while it is written: nobody else may
// write it meanwhile, so two records that reach one file by names no
// ordering rule foresaw (a link, a name the file system folds alike) fail
// the later open with the open report instead of interleaving their data.
// Readers are kept out too, as nothing may take a half-written file.
constexpr unsigned long payload_file_sharing = 0;

// Reads the record's size and data and writes them to run_state.target_path,
// creating the directories above it. A file that cannot be opened or written
// ends the run.
void extract_record(PayloadStream* stream);

// Creates the run directory for this run alone (launcher/rundir/private_dir.h),
// making any missing folders above it as ensure_dir does. Anything already
// there under its name, or a failed creation, ends the run with the
// open-for-writing report naming the directory; nothing there is touched.
void create_run_dir(const wchar_t* run_dir);

// Makes sure the directory part of a file path exists. A path without a
// backslash has nothing to create.
bool ensure_parent_dirs(const wchar_t* path);
// Creates one directory (no trailing backslash), or finds that it exists;
// remembers it in run_state.created_dirs. Reports nothing.
bool ensure_dir(const wchar_t* path);
