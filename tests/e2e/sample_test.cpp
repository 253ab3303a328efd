// The sample applications, packed and run as a user would run them.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include "e2e_support.h"

namespace {

std::wstring sample(const wchar_t* exe) {
  std::wstring dir = L"Z:" + widen(QORVEL_SAMPLES_DIR);
  std::replace(dir.begin(), dir.end(), L'/', L'\\');
  return dir + L"\\" + exe;
}

TEST(Samples, HelloShowsItsArgumentsAndItsDataFiles) {
  auto before = run_dirs();
  ProcessResult r = run_packed(sample(L"hello_onefile.exe"), {L"first", L"second argument"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  for (const char* expected :
       {"Hello from a packed application.", "argv[1] = first", "argv[2] = second argument",
        "readme.txt", "docs\\notes\\changes.txt", "assets\\table.csv", "hello.dll"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  EXPECT_EQ(run_dirs(), before);
}

// ztool needs MinGW's C++ runtime DLLs and zlib1.dll; all of them travel in
// the payload and are found in the run directory.
TEST(Samples, ZtoolFindsItsLibrariesInTheRunDirectory) {
  auto before = run_dirs();
  std::wstring work = temp_dir() + L"\\qorvel_ztool_test";
  CreateDirectoryW(work.c_str(), nullptr);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of sample text\n";
  std::ofstream(std::filesystem::path(work + L"\\input.txt"), std::ios::binary) << text;

  ProcessResult pack = run_packed(sample(L"ztool_onefile.exe"),
                                  {L"compress", work + L"\\input.txt", work + L"\\input.z"});
  EXPECT_EQ(pack.exit_code, 0u) << pack.out << pack.err;
  EXPECT_NE(pack.out.find("compressed " + std::to_string(text.size()) + " ->"), std::string::npos)
      << pack.out;
  ProcessResult check = run_packed(sample(L"ztool_onefile.exe"), {L"check", work + L"\\input.z"});
  EXPECT_EQ(check.exit_code, 0u) << check.out << check.err;
  EXPECT_EQ(check.out.rfind("ok " + std::to_string(text.size()) + " bytes", 0), 0u) << check.out;
  remove_tree(work);
  EXPECT_EQ(run_dirs(), before);
}

// Packed without libstdc++-6.dll, with that DLL lying beside the executable:
// the launcher's directory is not searched, so the main library cannot load.
TEST(Samples, LibrariesBesideTheExecutableAreNotUsed) {
  auto before = run_dirs();
  std::wstring exe = beside(L"ztool_without_libstdcxx.exe");
  ASSERT_NE(GetFileAttributesW(beside(L"libstdc++-6.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  ProcessResult r = run_packed(exe, {L"check", L"nothing"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err.rfind("Error, load DLL. ([Error 126] ", 0), 0u) << r.err;
  EXPECT_EQ(run_dirs(), before);
}

}  // namespace
