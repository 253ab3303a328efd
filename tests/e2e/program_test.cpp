// Existing programs packed with --exe: the program sees the command line as
// typed, its surroundings unchanged, and its exit code passes through; it
// runs as the launcher's only child and ends with the launcher; the launcher takes the program's
// subsystem, icon and version texts unless told otherwise.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
#include "e2e_support.h"
#include <map>

namespace {

const std::wstring program_exe = beside(L"console_program.exe");
const std::wstring packed_exe = beside(L"console_program_onefile.exe");

// Runs `exe` with the arguments exactly as `tail` spells them.
ProcessResult run_as_typed(const std::wstring& exe, const std::wstring& tail,
                           const EnvChanges& env = {}, const std::wstring& input = L"") {
  return run_program(quote_argument(exe) + L" " + tail, env, 120000, scratch_dir(), input);
}

TEST(PackedProgram, SeesItsArgumentsAsTyped) {
  // Command-line texts whose splitting differs between parsers: what the
  // program's own C runtime makes of them must not depend on the launcher.
  const wchar_t* const tails[] = {
      L"args plain two  spaces",
      L"args \"with space\" \"tab\there\"",
      L"args a\\\"b \"c\\\"d\" e\\\\\"f g\"",
      L"args \"doubled \"\"quotes\"\" inside\" \"\"\"\" x\"\"y",
      L"args \"trailing\\\\\" back\\slash\\ \"C:\\my dir\\\\\"",
      L"args \"\" \"\" middle \"\"",
      L"args Gr\u00fc\u00dfe \"\u65e5\u672c \u00e4\" \U0001F600",
      L"args \"unterminated quote   ",
      L"args\ttabs\t\tbetween\t",
      L"args \\\\server\\share\\ \"\\\\\"",
  };
  for (const wchar_t* tail : tails) {
    ProcessResult direct = run_as_typed(program_exe, tail);
    ProcessResult packed = run_as_typed(packed_exe, tail);
    ASSERT_EQ(direct.exit_code, 0u) << direct.err;
    EXPECT_EQ(packed.exit_code, 0u) << packed.err;
    EXPECT_EQ(packed.out, direct.out) << narrow(tail);
    EXPECT_FALSE(direct.out.empty());
  }
}

TEST(PackedProgram, PassesEveryExitCodeOn) {
  struct Case {
    const wchar_t* tail;
    uint32_t code;
  };
  const Case cases[] = {
      {L"exit 0", 0}, {L"exit 1", 1}, {L"exit 0xFFFFFFFF", 0xFFFFFFFF}, {L"crash", 0xC0000005}};
  for (const Case& c : cases) {
    auto before = run_dirs();
    ProcessResult r = run_as_typed(packed_exe, c.tail);
    // A crash is judged by its code alone: Wine's debugger writes its
    // report on the shared output.
    EXPECT_EQ(r.exit_code, c.code) << narrow(c.tail);
    EXPECT_EQ(run_dirs(), before) << narrow(c.tail);
  }
}

TEST(PackedProgram, KeepsItsSurroundings) {
  ProcessResult r = run_as_typed(packed_exe, L"where", {{L"QORVEL_TEST_MARK", L"m\u00e4rk"}});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto seen = key_values(r.out);
  EXPECT_EQ(seen["cwd"], narrow(scratch_dir()));
  EXPECT_EQ(seen["QORVEL_TEST_MARK"], "m\xc3\xa4rk");
  EXPECT_NE(seen["QORVEL_ONEFILE_PARENT"], "<absent>");
  EXPECT_EQ(seen["QORVEL_ORIGINAL_ARGV0"], narrow(packed_exe));
  // The program runs from the run directory, under its own name.
  const std::string self = seen["self"];
  EXPECT_EQ(self.rfind(narrow(temp_dir()) + "\\onefile_", 0), 0u) << self;
  EXPECT_TRUE(self.ends_with("\\console_program.exe")) << self;
}

TEST(PackedProgram, ReadsStandardInput) {
  const std::wstring input = scratch_dir() + L"\\input.txt";
  write_text_file(input, "line one\nline two\n");
  ProcessResult r = run_as_typed(packed_exe, L"copy-input", {}, input);
  DeleteFileW(input.c_str());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "LINE ONE\nLINE TWO\n");
}

DWORD parent_of(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

uint64_t creation_time(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// Whether `id` is a process created since `since`: process ids come back
// into use, so a process left from earlier may name a reused id as its
// parent.
bool created_since(DWORD id, uint64_t since) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return false;
  const uint64_t created = creation_time(process);
  CloseHandle(process);
  return created >= since;
}

// The names of the processes whose parent is `pid`, created since `since`,
// each with its id. A console host the system starts for a new console
// ("conhost.exe", a child of the process whose console it serves on
// Windows 8 and later and under Wine) is the system's, not the run's.
std::vector<std::string> children_of(DWORD pid, uint64_t since) {
  std::vector<std::string> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != pid || !created_since(entry.th32ProcessID, since)) continue;
    if (_wcsicmp(entry.szExeFile, L"conhost.exe") == 0) continue;
    children.push_back(narrow(entry.szExeFile) + " " + std::to_string(entry.th32ProcessID));
  }
  CloseHandle(snapshot);
  return children;
}

TEST(PackedProgram, RunsAsTwoProcessesAndEndsWithTheLauncher) {
  // In a fresh directory the launcher starts the program itself: the tree
  // is the launcher and the program, no process between them. The program
  // ignores Ctrl+C and would sleep for a minute; ended from outside, the
  // launcher takes it along (its job), and the run directory it could not
  // remove is left to a later start's sweep.
  const std::wstring flag = scratch_dir() + L"\\program.pid";
  DeleteFileW(flag.c_str());
  auto before = run_dirs();
  std::wstring line = quote_argument(packed_exe) + L" ignore-ctrl-c " + quote_argument(flag);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION launcher = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             scratch_dir().c_str(), &startup, &launcher));
  CloseHandle(launcher.hThread);
  HANDLE program = open_process_named_in(flag, PROCESS_QUERY_LIMITED_INFORMATION);
  ASSERT_NE(program, nullptr);
  const DWORD program_id = GetProcessId(program);
  EXPECT_EQ(parent_of(program_id), launcher.dwProcessId);
  const uint64_t since = creation_time(launcher.hProcess);
  EXPECT_EQ(children_of(launcher.dwProcessId, since),
            std::vector<std::string>{"console_program.exe " + std::to_string(program_id)});
  EXPECT_EQ(children_of(program_id, since), std::vector<std::string>{});
  ASSERT_TRUE(TerminateProcess(launcher.hProcess, 0));
  EXPECT_EQ(WaitForSingleObject(program, 20000), WAIT_OBJECT_0) << "the program outlived the launcher";
  TerminateProcess(program, 0);
  CloseHandle(program);
  WaitForSingleObject(launcher.hProcess, 30000);
  CloseHandle(launcher.hProcess);
  DeleteFileW(flag.c_str());
  for (const std::wstring& dir : run_dirs()) {
    if (!before.count(dir)) remove_tree(temp_dir() + L"\\" + dir);
  }
}

uint16_t subsystem_of(const std::wstring& exe) {
  HANDLE file = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  std::vector<BYTE> head(4096);
  DWORD got = 0;
  ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
  CloseHandle(file);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head.data() + dos->e_lfanew);
  return nt->OptionalHeader.Subsystem;
}

TEST(PackedProgram, GuiProgramRunsAndClosesItself) {
  for (const wchar_t* exe : {L"gui_program.exe", L"gui_program_onefile.exe"}) {
    ProcessResult r = run_as_typed(beside(exe), L"");
    EXPECT_EQ(r.exit_code, 7u) << narrow(exe) << r.err;
  }
}

TEST(PackedProgram, SubsystemFollowsTheProgramUnlessGiven) {
  struct Case {
    const wchar_t* exe;
    uint16_t subsystem;
  };
  const Case cases[] = {
      {L"console_program_onefile.exe", IMAGE_SUBSYSTEM_WINDOWS_CUI},
      {L"gui_program_onefile.exe", IMAGE_SUBSYSTEM_WINDOWS_GUI},
      {L"gui_program_console_onefile.exe", IMAGE_SUBSYSTEM_WINDOWS_CUI},
  };
  for (const Case& c : cases) EXPECT_EQ(subsystem_of(beside(c.exe)), c.subsystem) << narrow(c.exe);
}

std::map<std::wstring, std::wstring> version_strings(const std::wstring& exe, DWORD* version_ms) {
  std::map<std::wstring, std::wstring> strings;
  DWORD ignored = 0;
  std::vector<BYTE> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  if (info.empty() || !GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()))
    return strings;
  for (const wchar_t* key : {L"CompanyName", L"ProductName", L"FileVersion", L"InternalName",
                             L"OriginalFilename"}) {
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), (std::wstring(L"\\StringFileInfo\\000004b0\\") + key).c_str(),
                       &value, &length))
      strings[key] = static_cast<const wchar_t*>(value);
  }
  void* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(info.data(), L"\\", &fixed, &length))
    *version_ms = static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS;
  return strings;
}

TEST(PackedProgram, VersionTextsComeFromTheProgramUnlessGiven) {
  struct Case {
    const wchar_t* exe;
    std::map<std::wstring, std::wstring> strings;
    DWORD version_ms;
  };
  const Case cases[] = {
      {L"gui_program_onefile.exe",
       {{L"CompanyName", L"Tinker Works"}, {L"ProductName", L"Self Closer"},
        {L"FileVersion", L"3.1.4.15"}, {L"InternalName", L"selfcloser"},
        {L"OriginalFilename", L"selfcloser.exe"}},
       0x00030001},
      {L"gui_program_console_onefile.exe",
       {{L"CompanyName", L"Given Company"}, {L"ProductName", L"Self Closer"},
        {L"FileVersion", L"9.8.7.6"}, {L"InternalName", L"selfcloser"},
        {L"OriginalFilename", L"selfcloser.exe"}},
       0x00090008},
      // A program without a version resource keeps the defaults.
      {L"console_program_onefile.exe",
       {{L"CompanyName", L"Marrowfield"}, {L"ProductName", L"Marrowfield Lanternkeep"},
        {L"FileVersion", L"27.2.0.0"}, {L"InternalName", L"Marrowfield_Lanternkeep"},
        {L"OriginalFilename", L"Marrowfield_Lanternkeep.exe"}},
       0x001B0002},
  };
  for (const Case& c : cases) {
    DWORD version_ms = 0;
    EXPECT_EQ(version_strings(beside(c.exe), &version_ms), c.strings) << narrow(c.exe);
    EXPECT_EQ(version_ms, c.version_ms) << narrow(c.exe);
  }
}

// The images of icon group 1, in the group's order.
std::vector<std::string> icon_images(const std::wstring& exe) {
  std::vector<std::string> images;
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return images;
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  if (group) {
    const BYTE* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    const WORD count = *reinterpret_cast<const WORD*>(directory + 4);
    for (WORD i = 0; i < count; ++i) {
      const WORD id = *reinterpret_cast<const WORD*>(directory + 6 + 14 * i + 12);
      HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
      if (!image) break;
      images.emplace_back(static_cast<const char*>(LockResource(LoadResource(module, image))),
                          SizeofResource(module, image));
    }
  }
  FreeLibrary(module);
  return images;
}

TEST(PackedProgram, IconComesFromTheProgramUnlessGiven) {
  const std::vector<std::string> own = icon_images(beside(L"gui_program.exe"));
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(icon_images(beside(L"gui_program_onefile.exe")), own);
  EXPECT_EQ(icon_images(beside(L"gui_program_console_onefile.exe")).size(), 7u);
  // A program without an icon gets the built-in one.
  EXPECT_EQ(icon_images(packed_exe).size(), 7u);
}

}  // namespace
