/*
 * Walks a directory tree depth first into one flat map keyed by relative path, and separately
 * turns the probe's own listing into sorted text, so that two states can be compared with a plain
 * equality.
 */
#include "dir_facts.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <vector>
#include "e2e_support.h"

// Without a backslash both this and name_of give the whole path back: npos takes everything here,
// and npos + 1 wraps to 0 there.
std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }
std::wstring name_of(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

namespace {

void snapshot_into(const std::wstring& dir, const std::wstring& prefix,
                   std::map<std::wstring, Facts>& facts) {
  // The prefix lifts the MAX_PATH limit. It is added per call and never passed down, so the
  // recursion cannot double it.
  for (const std::wstring& name : entries(L"\\\\?\\" + dir)) {
    const std::wstring path = dir + L"\\" + name;
    // Backup semantics are what lets CreateFileW open a directory; sharing everything admits files
    // others hold open.
    HANDLE handle = CreateFileW((L"\\\\?\\" + path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    facts[prefix + name] = {uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
                            uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                info.ftLastWriteTime.dwLowDateTime,
                            uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) snapshot_into(path, prefix + name + L"\\", facts);
  }
}

}  // namespace

std::map<std::wstring, Facts> snapshot(const std::wstring& dir) {
  std::map<std::wstring, Facts> facts;
  snapshot_into(dir, L"", facts);
  return facts;
}

std::string list_files(const std::wstring& exe) {
  ProcessResult r = run_packed(beside(exe), {L"list-files"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  std::vector<std::string> sorted = lines(r.out);
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const std::string& line : sorted) text += line + "\n";
  return text;
}
