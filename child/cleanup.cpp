// Clean-up of the run directory. Nothing here reports anything: a directory
// that cannot be removed simply stays.
#include "child/cleanup.h"
#include "child/remove_tree.h"
#include "launcher/run_state.h"
#include "rt/rt.h"
#include <shellapi.h>

namespace {

constexpr DWORD child_grace_ms = 5000;
constexpr int delete_retries = 20;
constexpr DWORD retry_pause_ms = 100;

void stop_child() {
  HANDLE process = static_cast<HANDLE>(
      InterlockedExchangePointer(const_cast<PVOID*>(&run_state.child_process), nullptr));
  if (!process) return;
  if (WaitForSingleObject(process, child_grace_ms) != WAIT_OBJECT_0) TerminateProcess(process, 0);
  CloseHandle(process);
}

bool run_dir_exists() {
  DWORD attributes = GetFileAttributesW(run_state.run_dir);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One delete attempt. The shell's delete is used where it is safe; the
// long-path walk takes trees it cannot handle and whatever it left.
void delete_run_dir() {
  if (!tree_suits_shell_delete(run_state.run_dir)) {
    remove_tree(run_state.run_dir);
    return;
  }
  // A list of one path: the path, its terminator and the empty entry that
  // ends the list. On the stack, since two threads may delete at once.
  wchar_t from[path_capacity + 1];
  rt::copy_bounded(from, run_state.run_dir, path_capacity);
  from[rt::wcslen(from) + 1] = 0;
  SHFILEOPSTRUCTW operation = {};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.pTo = L"";
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  operation.fAnyOperationsAborted = FALSE;
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = L"";
  SHFileOperationW(&operation);
}

}  // namespace

void cleanup_run() {
  stop_child();
  if (!run_state.cleanup_armed) return;
  delete_run_dir();
  for (int attempt = 0; attempt < delete_retries; ++attempt) {
    if (!run_dir_exists()) return;
    Sleep(retry_pause_ms);
    delete_run_dir();
  }
}

BOOL WINAPI console_ctrl_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      cleanup_run();
      break;
    default:
      break;
  }
  return FALSE;
}
