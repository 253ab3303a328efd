// A reused directory passes the check on names and sizes alone, so a file
// zero-filled at its own size (a power cut before its data reached the
// disk, a cleaner, a disk error) is only found when it is loaded.
#include "launcher/entry/damaged_image.h"
#include <windows.h>

bool is_damaged_image_error(uint32_t error) {
  switch (error) {
    case ERROR_BAD_FORMAT:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND:
    case ERROR_INVALID_ORDINAL:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_BAD_EXE_FORMAT:
    case 577:  // ERROR_INVALID_IMAGE_HASH: a signed image whose bytes changed
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
    // Headers intact and the sections zero-filled (a file cut short and
    // padded): its initialisation faults (Wine reports the fault, 998) or
    // fails. An application whose own initialisation fails costs one more
    // unpacking before the same report.
    case ERROR_NOACCESS:
    case ERROR_DLL_INIT_FAILED:
      return true;
    default:
      return false;
  }
}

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
