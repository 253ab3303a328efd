// Names of the sweep's outcomes, as printed in its tables.
#include "sweep_outcome.h"

// The value of the outcome is the index, so the strings must stand in the order of the enum; the
// assertion below checks their number, not their order.
const char* outcome_name(Outcome o) {
  static const char* const names[] = {
      "normal run",         "header message",        "decode message",
      "open message",       "unpack message",        "load DLL message",
      "entry point message", "fail-fast 0xC0000409", "damaged application",
      "CRASH",              "HANG",                  "WRITE OUTSIDE",
      "WRONG FILES",        "RUN DIR LEFT"};
  static_assert(sizeof names / sizeof names[0] == static_cast<int>(Outcome::count));
  return names[static_cast<int>(o)];
}

// Walks the bits from the lowest up: 0b110 gives "header message | decode message", and an empty
// set an empty string.
std::string set_names(OutcomeSet set) {
  std::string text;
  for (int i = 0; i < static_cast<int>(Outcome::count); ++i) {
    if (!(set & bit(static_cast<Outcome>(i)))) continue;
    if (!text.empty()) text += " | ";
    text += outcome_name(static_cast<Outcome>(i));
  }
  return text;
}
