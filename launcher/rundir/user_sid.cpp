// Both token classes used here start with a pointer to the SID (TOKEN_USER's
// SID_AND_ATTRIBUTES and TOKEN_OWNER), which is what is read.
#include "launcher/rundir/user_sid.h"
#include "launcher/rt/security_api.h"
#include <windows.h>

namespace {
using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD, DWORD*);
}  // namespace

// The second byte of a SID is its count of sub-authorities: a count of 5 gives 8 + 4 * 5 = 28
// bytes. Nothing is checked here, so a caller must bound the count itself.
DWORD sid_length(const BYTE* sid) { return 8 + 4 * static_cast<DWORD>(sid[1]); }

bool token_sid(TOKEN_INFORMATION_CLASS which, BYTE* sid, DWORD capacity) {
  auto open_token =
      reinterpret_cast<OpenProcessTokenFn>(rt::security_function("OpenProcessToken"));
  auto token_information =
      reinterpret_cast<GetTokenInformationFn>(rt::security_function("GetTokenInformation"));
  HANDLE token = nullptr;
  if (!open_token || !token_information || !open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  // The token query writes its structure and, behind it, the SID that `first` points to, so the
  // SID has to be copied out before this buffer goes out of scope.
  union {
    PSID first;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD returned = 0;
  bool ok = token_information(token, which, &info, sizeof info, &returned);
  CloseHandle(token);
  if (!ok) return false;
  const BYTE* found = static_cast<const BYTE*>(info.first);
  // The count is bounded before the length is used, and both before the copy, so `sid` stays
  // untouched on failure.
  if (found[1] > SID_MAX_SUB_AUTHORITIES || sid_length(found) > capacity) return false;
  for (DWORD i = 0; i < sid_length(found); ++i) sid[i] = found[i];
  return true;
}
