// Whether a packed program would start, asked before it is started from a
// reused directory, so that a failure can be judged by the files first.
#pragma once
#include <stdint.h>

// 0 when the program at `path` maps as an executable image, else the
// system's error: what starting it would meet first.
uint32_t program_image_error(const wchar_t* path);
