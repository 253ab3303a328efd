// In a file of its own, so that a benchmark build can link a recorder in its
// place (time_marks.h).
#include "launcher/diag/time_marks.h"

void time_mark(TimeMark) {}

void time_tally(TimeTally, unsigned long long) {}
