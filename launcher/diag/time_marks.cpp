// In a file of its own, so that a benchmark build can link a recorder in its
// place (time_marks.h). A shipped launcher's marks are the support trace's
// lines (trace.h), which is read from the environment at the first mark.
#include "launcher/diag/time_marks.h"
#include "launcher/diag/trace.h"

void time_mark(TimeMark mark) {
  if (mark == TimeMark::entered) trace_begin();
  trace(time_mark_names[static_cast<int>(mark)], nullptr);
}

void time_tally(TimeTally tally, unsigned long long amount) {
  trace(time_tally_names[static_cast<int>(tally)], "%llu", amount);
}
