// The parent check. The parent's path is held in a buffer of the own path's
// capacity: a shorter one would truncate a long executable path, the
// comparison would fail in every generation and each copy would start yet
// another copy.
#include "launcher/entry/parent_check.h"
#include "launcher/entry/run_state.h"
#include "launcher/paths/env.h"
#include "launcher/paths/exe_path.h"
#include "launcher/rt/rt.h"
#include <psapi.h>
#include <windows.h>

namespace {

// The launcher writes plain decimal digits. A value with leading white space
// or a sign would pass the conversion but end the run later at the {PID}
// expansion, so it is no parent.
bool parse_parent_id(const wchar_t* text, DWORD* id) {
  if (text[0] < L'0' || text[0] > L'9') return false;
  wchar_t* end = nullptr;
  rt::errno_value = 0;
  long value = rt::wcstol(text, &end, 10);
  if (rt::errno_value == rt::erange || end == text || *end) return false;
  *id = static_cast<DWORD>(value);
  return true;
}

}  // namespace

bool check_parent() {
  wchar_t* value = env_get("QORVEL_ONEFILE_PARENT");
  if (!value) return false;
  DWORD id = 0;
  if (!parse_parent_id(value, &id)) return false;

  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (!process) return false;
  wchar_t parent_path[own_path_capacity];
  bool same = false;
  if (K32GetModuleFileNameExW(process, nullptr, parent_path, own_path_capacity) != 0) {
    resolve_final_path(parent_path, parent_path, own_path_capacity, true);
    shorten_dir_part(parent_path, own_path_capacity);
    same = rt::wcscmp(parent_path, get_own_exe_path(true)) == 0;
  }
  CloseHandle(process);
  if (same) run_state.parent_process_id = id;
  return same;
}
