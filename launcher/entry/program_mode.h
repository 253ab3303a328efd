// Packed programs: the payload's first record is then the stock starter
// library, named after the program it starts.
#pragma once
#include <stddef.h>

// The length of the program's path when `library_path` names the starter
// library (the program's path followed by the starter suffix), else 0.
size_t program_path_length(const wchar_t* library_path);
