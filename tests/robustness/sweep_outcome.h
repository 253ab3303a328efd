// What a run of a damaged launcher can end in, as the sweep names it, and
// sets of them: the oracle says which are allowed, the runner what happened.
#pragma once
#include <stdint.h>
#include <string>

enum class Outcome : int {
  normal,        // exit 0, the application listed what was unpacked
  header,        // "couldn't find attached data header."
  decode,        // "couldn't decode attached data."
  open,          // "failed to open '...' for writing."
  unpack,        // "couldn't unpack file to target path."
  load_dll,      // "load DLL."
  entry_point,   // "DLL entry point not found."
  overflow,      // fail-fast 0xC0000409, nothing written
  app_failure,   // a damaged main library that loaded and then misbehaved
  // Never allowed:
  crash,          // any other status, or a defined code with the wrong text
  hang,           // over the time limit
  outside_write,  // something appeared or changed outside the run directory
  wrong_listing,  // exit 0, but the files on disk differ from the payload
  left_behind,    // a run that did not end by fail-fast left its run directory
  count
};

using OutcomeSet = uint32_t;
constexpr OutcomeSet bit(Outcome o) { return OutcomeSet{1} << static_cast<int>(o); }
const char* outcome_name(Outcome o);
std::string set_names(OutcomeSet set);
