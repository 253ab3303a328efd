// Whether a file holds exactly the bytes the packer stored: its size and
// the XXH64 (seed 0) of its contents.
#pragma once
#include <stdint.h>

// Reads the file through `buffer` (`buffer_size` bytes). Opened as itself,
// sharing no delete access, so it cannot be swapped while it is read; one
// that cannot be opened or read does not match.
bool file_has_contents(const wchar_t* path, uint64_t size, uint64_t digest,
                       unsigned char* buffer, unsigned long buffer_size);

// The same, and the file has no other name: a hard link elsewhere could
// change the bytes after they were read, so such a file does not match.
bool sole_file_has_contents(const wchar_t* path, uint64_t size, uint64_t digest,
                            unsigned char* buffer, unsigned long buffer_size);
