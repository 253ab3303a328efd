// Telling a damaged image in a reused directory from an application that
// fails on its own: the first is repaired by unpacking anew, the second is
// reported.
#pragma once
#include <stdint.h>

// True for an error of loading a library or starting a program that says
// the file on disk is not a sound image: bad format, invalid image, a
// missing module or entry, a corrupt file, an initialisation that faults.
bool is_damaged_image_error(uint32_t error);

// 0 when the program at `path` maps as an executable image, else the
// system's error: what starting it would meet first.
uint32_t program_image_error(const wchar_t* path);
