/*
 * Flushes through a handle opened for writing, leaving GetLastError for the caller.
 */
#include "launcher/payload/flush_file.h"

bool flush_file(HANDLE file) { return FlushFileBuffers(file) != 0; }
