// Repairing a reused directory in place, file by file: what the
// application added to it stays.
#pragma once
#include "launcher/payload/stream.h"

enum class Repair {
  intact,    // every file of the payload as stored: nothing was written
  repaired,  // each file that differed was replaced
  in_use,    // a file that differs could not be replaced (an instance runs it)
};

// `dir` is a reused directory this start holds and checked by names and
// sizes, whose main library or program would not load. Damage is decided
// by the files, not by that error: each file of the manifest is read and
// compared with its stored size and XXH64. Equal everywhere, the failure is
// the application's own and nothing is written. Otherwise `stream`, opened
// at the payload's first record, is read through: each file that differs
// is written to a name of its own beside it, flushed and renamed over it;
// the others are skipped. A failure to write ends the run as an unpacking's
// does.
Repair repair_in_place(const wchar_t* dir, PayloadStream* stream);
