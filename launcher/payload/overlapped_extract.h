// Overlapped extraction: the calling thread decodes the record stream while
// worker threads create the directories and open, write and close the files.
#pragma once
#include "launcher/payload/stream.h"

// Extracts every record below run_state.run_dir and sets main_library_path,
// with the result of writing the records one by one in order: records that
// could meet on disk are written in order, and a failure ends the run with
// the report that in-order extraction gives (the earliest failing step wins,
// decided only once every earlier step has finished, with every worker
// stopped before the report). Leaves the stream after the end record.
// `on_main_library`, when given, runs on the calling thread as soon as
// main_library_path is known. `on_spare_processor`, when given, runs once,
// on a worker or on the calling thread, as soon as a processor has little
// to do: a worker has waited a while for work, or the decoding is done. Work that would compete with the unpacking for the
// processors goes there.
void extract_overlapped(PayloadStream* stream, void (*on_main_library)() = nullptr,
                        void (*on_spare_processor)() = nullptr);

// Stops the workers for good: once it returns no worker touches the disk
// again and none holds a file open. Any thread, any time, more than once.
void stop_extract_workers();

// From now on the first record's file (the main library, or the packed
// program) is flushed to the disk before it is closed
// (launcher/payload/flush_file.h): for a directory that outlives the run
// and must survive a power cut. The application maps it at once, and a
// mapped image can no longer be opened for writing to flush it; the other
// files are flushed after the run (launcher/rundir/reuse_durability.h).
void flush_extracted_main_file();

// Whether the file at `path` already holds the record `name` of `size`
// bytes, read through `buffer` (`buffer_size` bytes). Called on the
// workers, several at once.
using KeepCheck = bool (*)(const wchar_t* path, const wchar_t* name, uint64_t size,
                           unsigned char* buffer, unsigned long buffer_size);

// From now on each record is first offered to `check`: a file it finds
// already there is kept and the record's data only decoded past; anything
// else of the record's name is removed before the record is written. For a
// directory that holds an earlier version's files
// (launcher/rundir/previous_version.h).
void keep_files_already_there(KeepCheck check);
