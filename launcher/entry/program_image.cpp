#include "launcher/entry/program_image.h"
#include <windows.h>

// The system checks the headers when it makes an image section, as it does
// for a new process; nothing is mapped or run.
uint32_t program_image_error(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_EXECUTE_READ | SEC_IMAGE, 0, 0, nullptr);
  const uint32_t error = section ? 0 : GetLastError();
  if (section) CloseHandle(section);
  CloseHandle(file);
  return error;
}
