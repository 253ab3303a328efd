// Links that the application leaves in its run directory: the removal takes
// the links away and never what they point at.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include "e2e_support.h"

namespace {

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");

// Prints why part of a test does not run here, where ctest's log shows it.
void skip_part(const char* what, const char* reason) {
  printf("[  SKIPPED ] %s: %s\n", what, reason);
}

// "0x410" as the probe prints it; 0 for "absent" or nothing.
DWORD attributes_from(const std::string& text) {
  return text.rfind("0x", 0) == 0 ? std::strtoul(text.c_str(), nullptr, 16) : 0;
}

// Removes a Linux link to a directory in `dir` from the Linux side (Wine
// starts a Linux program through CreateProcessW): Wine's RemoveDirectoryW
// on such a link removes the directory it points at, when it is empty.
void remove_linux_link(const std::wstring& dir, const std::wstring& name) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::wstring line = L"rm -f \"" + name + L"\"";
  if (!CreateProcessW(L"Z:\\bin\\rm", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.c_str(), &startup, &info))
    return;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // Wine's handle for a Linux program does not wait for its end.
  for (int i = 0; i < 500 && GetFileAttributesW((dir + L"\\" + name).c_str()) !=
                                 INVALID_FILE_ATTRIBUTES;
       ++i)
    Sleep(10);
}

struct LinkKind {
  const wchar_t* name;
  DWORD attributes;  // bits the link must show
  const char* wine_cannot;  // why Wine 8 cannot have this link, or null
};
constexpr DWORD link_bit = FILE_ATTRIBUTE_REPARSE_POINT;
const LinkKind links[] = {
    {L"dirlink", link_bit | FILE_ATTRIBUTE_DIRECTORY, nullptr},
    {L"filelink", link_bit,
     "Wine 8 shows a Linux link to a file as a plain file, and DeleteFileW on it deletes the "
     "file it points at"},
    {L"junction", link_bit, "Wine 8 refuses to set a mount-point reparse point"},
};

TEST(RunDirLinks, LinksToAFolderOutsideAreRemovedWithoutTouchingIt) {
  const bool wine = running_under_wine();
  std::wstring scratch = temp_dir() + L"\\qorvel_link_test";
  remove_tree(scratch);
  CreateDirectoryW(scratch.c_str(), nullptr);
  CreateDirectoryW((scratch + L"\\cwd").c_str(), nullptr);
  // Under Wine the links are Linux links (the probe runs ln), so their
  // target is a folder whose Linux path is known: one in the build tree.
  std::wstring outside = scratch + L"\\outside", linux_outside;
  if (wine) {
    linux_outside = widen(QORVEL_LINK_DIR) + L"/outside";
    outside = L"Z:" + linux_outside;
    for (wchar_t& c : outside) c = c == L'/' ? L'\\' : c;
    CreateDirectoryW((L"Z:" + widen(QORVEL_LINK_DIR)).c_str(), nullptr);
  }
  CreateDirectoryW(outside.c_str(), nullptr);
  HANDLE file = CreateFileW((outside + L"\\canary.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, "canary", 6, &written, nullptr);
  CloseHandle(file);
  const std::wstring canary = outside + L"\\canary.txt";
  ASSERT_EQ(read_text_file(canary), "canary");
  auto before = run_dirs();

  std::vector<std::wstring> args = {L"make-links", outside};
  if (wine) args.push_back(linux_outside);
  ProcessResult r = run_packed(probe_exe, args, {}, scratch + L"\\cwd");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  auto made = key_values(r.out);
  // Each link was in the run directory, as a link, when the removal began.
  for (const LinkKind& link : links) {
    if (wine && link.wine_cannot) {
      skip_part(narrow(link.name).c_str(), link.wine_cannot);
      continue;
    }
    std::string shown = made[narrow(link.name)];
    EXPECT_EQ(attributes_from(shown) & link.attributes, link.attributes)
        << narrow(link.name) << "=" << shown;
  }

  EXPECT_EQ(read_text_file(canary), "canary") << "the removal went through a link";

  auto after = run_dirs();
  if (!wine) {
    EXPECT_EQ(after, before) << "the run directory was left behind";
  } else {
    // What is left can only be the directory link.
    for (const std::wstring& name : after) {
      if (before.count(name)) continue;
      skip_part("run directory removed",
                "Wine 8's RemoveDirectoryW on a Linux link to a directory removes that "
                "directory, so it fails (145) while the canary is in it");
      std::wstring run_dir = temp_dir() + L"\\" + name;
      std::vector<std::wstring> left;
      WIN32_FIND_DATAW entry;
      HANDLE find = FindFirstFileW((run_dir + L"\\*").c_str(), &entry);
      if (find != INVALID_HANDLE_VALUE) {
        do {
          std::wstring entry_name = entry.cFileName;
          if (entry_name != L"." && entry_name != L"..") left.push_back(entry_name);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
      }
      EXPECT_EQ(left, std::vector<std::wstring>{L"dirlink"});
      remove_linux_link(run_dir, L"dirlink");
      remove_tree(run_dir);
    }
  }
  DeleteFileW(canary.c_str());
  RemoveDirectoryW(outside.c_str());
  remove_tree(scratch);
}

}  // namespace
