// Writing a file's data through to the disk. The file system journals
// names, sizes and renames but not contents: without this, a power cut
// soon after a directory is published can leave files of the right size
// full of zeros behind a valid marker. Kept in a file of its own so that a
// test can link a stand-in that records the calls.
#pragma once
#include <windows.h>

// FlushFileBuffers; false with the system's error when it fails.
bool flush_file(HANDLE file);
