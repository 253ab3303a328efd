// Recognising the stock starter library by its name.
#include "launcher/entry/program_mode.h"
#include "formats/payload_format.h"
#include "launcher/rt/rt.h"

// Compares the path's tail with the suffix, widening each suffix character, and returns the length
// left in front.
size_t program_path_length(const wchar_t* library_path) {
  const size_t suffix_length = sizeof payload_format::program_starter_suffix - 1;
  const size_t length = rt::wcslen(library_path);
  // A path that is only the suffix names no program, so equal lengths fail too.
  if (length <= suffix_length) return 0;
  const wchar_t* tail = library_path + length - suffix_length;
  for (size_t i = 0; i < suffix_length; ++i) {
    if (tail[i] != static_cast<wchar_t>(payload_format::program_starter_suffix[i])) return 0;
  }
  return length - suffix_length;
}
