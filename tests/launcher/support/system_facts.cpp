// The user's SID comes from the process token (ADVAPI32, which test programs
// may import).
#include "support/system_facts.h"
#include <windows.h>
#include <sddl.h>

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  alignas(8) unsigned char info[256];
  DWORD n = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, info, sizeof info, &n);
  CloseHandle(token);
  wchar_t* text = nullptr;
  if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &text))
    return L"";
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}
