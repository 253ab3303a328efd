// A packed executable doing its whole job: arguments, environment, files on
// disk, exit codes, failures of the main library, concurrent runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <algorithm>
#include <fstream>
#include "e2e_support.h"

namespace {

const std::wstring probe_exe = beside(L"probe_app_onefile.exe");
// The same application built with --reuse: the main library runs in the
// launcher's own process and must see what a child sees.
const std::wstring reuse_exe = beside(L"probe_app_reuse_onefile.exe");
const std::wstring both_exes[] = {probe_exe, reuse_exe};

// Where the reusing build leaves its directory.
void remove_reused_dirs() { remove_tree(local_app_data() + L"\\Qorvel Reuse E2E"); }

class PackedRun : public ::testing::Test {
 protected:
  void SetUp() override { before_ = run_dirs(); }
  // Every test leaves the temporary-files folder as it found it.
  void TearDown() override { EXPECT_EQ(run_dirs(), before_) << "a run directory was left behind"; }
  std::set<std::wstring> before_;
};

// The probe application escapes line feeds and backslashes in what it prints.
std::wstring unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      plain += text[i] == 'n' ? '\n' : text[i];
    } else {
      plain += text[i];
    }
  }
  return widen(plain);
}

std::vector<std::wstring> printed_args(const ProcessResult& r) {
  std::vector<std::wstring> args;
  for (const std::string& line : lines(r.out)) {
    size_t open = line.find("]=<");
    if (line.rfind("argv[", 0) == 0 && open != std::string::npos && line.back() == '>')
      args.push_back(unescape(line.substr(open + 3, line.size() - open - 4)));
  }
  return args;
}

TEST_F(PackedRun, ChildSeesTheSameArgumentsWithTheModulePathFirst) {
  const std::vector<std::wstring> table[] = {
      {L"print-args"},
      {L"print-args", L"a b", L"tab\there", L"line\nfeed", L""},
      {L"print-args", L"say \"hi\"", L"\"", L"\"\""},
      {L"print-args", L"back\\slash", L"trail\\", L"trail two\\\\", L"\\\\\\\"x"},
      {L"print-args", L"C:\\my dir\\", L"\\\\server\\share", L"", L""},
      {L"print-args", L"\u00e9\u4e2d\U0001F600"},
  };
  for (const auto& args : table) for (const std::wstring& exe : both_exes) {
    SCOPED_TRACE(narrow(exe));
    ProcessResult r = run_packed(exe, args);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    std::vector<std::wstring> expected = {exe};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(printed_args(r), expected) << r.out;
    EXPECT_NE(r.out.find("null-terminated=yes"), std::string::npos);
  }
  remove_reused_dirs();
}

TEST_F(PackedRun, ModulePathWithASpaceAndARelativeStart) {
  for (const std::wstring& built : both_exes) {
    SCOPED_TRACE(narrow(built));
    std::wstring dir = temp_dir() + L"\\qorvel e2e dir";
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring exe = dir + L"\\probe app.exe";
    ASSERT_TRUE(CopyFileW(built.c_str(), exe.c_str(), FALSE));
    // Started by a relative name from its own directory: argument 0 of the
    // child is still the full module path, the typed name is kept aside. The
    // system finds a relative program in the starter's current directory.
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(dir.c_str());
    ProcessResult r = run_program(L"\"probe app.exe\" print-args x");
    ProcessResult env = run_program(L"\"probe app.exe\" print-env");
    SetCurrentDirectoryW(previous);
    remove_tree(dir);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(printed_args(r), (std::vector<std::wstring>{exe, L"print-args", L"x"}));
    auto vars = key_values(env.out);
    EXPECT_EQ(vars["QORVEL_ORIGINAL_ARGV0"], "probe app.exe");
    EXPECT_EQ(vars["QORVEL_ONEFILE_DIRECTORY"], narrow(dir));
  }
  remove_reused_dirs();
}

TEST_F(PackedRun, ProtocolVariablesMatchTheRunDirectory) {
  ProcessResult r = run_packed(probe_exe, {L"print-env"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto vars = key_values(r.out);
  std::string expected_dir = narrow(temp_dir()) + "\\onefile_" + vars["QORVEL_ONEFILE_PARENT"] +
                             "_" + vars["QORVEL_ONEFILE_TIME_US"] + "_" +
                             vars["QORVEL_ONEFILE_RANDOM"];
  EXPECT_EQ(vars["library"], expected_dir + "\\probe_app.dll");
  EXPECT_EQ(vars["QORVEL_ONEFILE_TIME_US"].size(), 6u);
  EXPECT_EQ(vars["QORVEL_ONEFILE_RANDOM"].size(), 11u);
  EXPECT_EQ(vars["QORVEL_ONEFILE_START"], "<absent>");
  EXPECT_NE(vars["QORVEL_ONEFILE_PARENT"], vars["pid"]) << "the child is not its own parent";
  EXPECT_EQ(vars["QORVEL_ONEFILE_DIRECTORY"], narrow(program_dir()));
  EXPECT_EQ(vars["QORVEL_ORIGINAL_ARGV0"], narrow(probe_exe));
  // The parent's signal to the child that every file is closed is the
  // launcher's own: neither the application nor what it starts sees it.
  EXPECT_EQ(vars["QORVEL_ONEFILE_FILES_READY"], "<absent>");
}

TEST_F(PackedRun, LeftoversOfAnEndedRunGiveParentModeAndANewDirectory) {
  // This test program is alive but runs another executable: no parent.
  EnvChanges stale = {{L"QORVEL_ONEFILE_PARENT", std::to_wstring(GetCurrentProcessId())},
                      {L"QORVEL_ONEFILE_TIME_US", L"123456"},
                      {L"QORVEL_ONEFILE_RANDOM", L"AAAAAAAAAAA"},
                      {L"QORVEL_ONEFILE_START", L"1"}};
  ProcessResult r = run_packed(probe_exe, {L"print-env"}, stale);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto vars = key_values(r.out);
  EXPECT_NE(vars["QORVEL_ONEFILE_PARENT"], std::to_string(GetCurrentProcessId()));
  EXPECT_NE(vars["QORVEL_ONEFILE_RANDOM"], "AAAAAAAAAAA");
  EXPECT_EQ(vars["QORVEL_ONEFILE_START"], "<absent>");
  EXPECT_NE(vars["library"].find("_" + vars["QORVEL_ONEFILE_RANDOM"] + "\\"), std::string::npos);
}

TEST_F(PackedRun, ANestedStartWhileTheParentLivesTakesChildMode) {
  // The application starts its own executable again with the environment
  // it inherited: that copy runs on the same directory and unpacks nothing
  // (the file the application marked keeps its mark).
  ProcessResult r = run_packed(probe_exe, {L"spawn-self", L"print-env"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto vars = key_values(r.out);
  EXPECT_EQ(vars["library"], vars["outer-library"]) << r.out;
  ProcessResult read = run_packed(probe_exe, {L"spawn-self", L"read-file", L"empty.bin"});
  EXPECT_EQ(read.exit_code, 0u) << read.err;
  EXPECT_NE(read.out.find("size=1\n"), std::string::npos) << read.out;
}

uint64_t fnv1a_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  uint64_t hash = 1469598103934665603ull;
  char c;
  while (in.get(c)) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

void expected_listing(const std::wstring& dir, const std::wstring& prefix,
                      std::vector<std::string>* out) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((L"\\\\?\\" + dir + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      expected_listing(dir + L"\\" + name, prefix + name + L"\\", out);
    } else {
      char hash[17];
      snprintf(hash, sizeof hash, "%016llx",
               static_cast<unsigned long long>(fnv1a_file(L"\\\\?\\" + dir + L"\\" + name)));
      out->push_back(narrow(prefix + name) + "\t" + std::to_string(entry.nFileSizeLow) + "\t" + hash);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

std::wstring windows_path(const char* unix_path) { return L"Z:" + widen(unix_path); }

// The frame descriptor of an executable's payload: the byte after "VQZ" and
// the zstd magic number.
int frame_descriptor(const std::wstring& exe) {
  std::ifstream file(narrow(exe), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t at = image.find(std::string("VQZ\x28\xB5\x2F\xFD", 7));
  return at == std::string::npos || at + 7 >= image.size() ? -1 : static_cast<uint8_t>(image[at + 7]);
}

// With and without the frame's content checksum (the packer's default and
// --no-checksum): the launcher takes both.
TEST_F(PackedRun, EveryRecordIsOnDiskWithItsExactContent) {
  std::vector<std::string> want;
  std::wstring data = windows_path(QORVEL_PROBE_DATA_DIR);
  std::replace(data.begin(), data.end(), L'/', L'\\');
  expected_listing(data, L"", &want);
  std::wstring dll = windows_path(QORVEL_PROBE_APP_DLL);
  std::replace(dll.begin(), dll.end(), L'/', L'\\');
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  ASSERT_TRUE(GetFileAttributesExW(dll.c_str(), GetFileExInfoStandard, &attributes));
  char hash[17];
  snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a_file(dll)));
  want.push_back("probe_app.dll\t" + std::to_string(attributes.nFileSizeLow) + "\t" + hash);
  std::sort(want.begin(), want.end());

  const struct {
    const wchar_t* exe;
    bool checksum;
  } cases[] = {{L"probe_app_onefile.exe", true}, {L"probe_app_no_checksum_onefile.exe", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    int descriptor = frame_descriptor(beside(c.exe));
    ASSERT_NE(descriptor, -1) << "no payload found";
    EXPECT_EQ((descriptor & 0x04) != 0, c.checksum) << "content checksum flag";
    ProcessResult r = run_packed(beside(c.exe), {L"list-files"});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    std::vector<std::string> got = lines(r.out);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // The edges of the 32 KiB write pieces, the empty file and the 1023-unit
    // name are among them.
    for (const char* name : {"empty.bin\t0", "piece_32768.bin\t32768", "piece_32769.bin\t32769"})
      EXPECT_NE(r.out.find(name), std::string::npos) << name;
    EXPECT_NE(r.out.find(std::string(219, 'f') + "\t3"), std::string::npos);
  }
}

TEST_F(PackedRun, ExitCodesPassThroughWithAll32Bits) {
  for (uint32_t code : {0u, 7u, 0xFFFFFFFFu, 0x80000000u, 0xC0000005u, 2u}) {
    ProcessResult r = run_packed(probe_exe, {L"return", std::to_wstring(code)});
    EXPECT_EQ(r.exit_code, code);
  }
}

// Signing adds a certificate table after the last section and sets the
// header checksum; the signed executable still runs and passes codes on,
// also with its main library signed the same way (--sign-contents).
TEST_F(PackedRun, ASignedExecutableRunsAndPassesItsExitCodeOn) {
  for (const wchar_t* exe : {L"signed_probe_onefile.exe", L"signed_contents_probe_onefile.exe"}) {
    for (uint32_t code : {0u, 0xC0000005u}) {
      ProcessResult r = run_packed(beside(exe), {L"return", std::to_wstring(code)});
      EXPECT_EQ(r.exit_code, code) << narrow(exe) << ": " << r.out << r.err;
    }
  }
}

TEST_F(PackedRun, MainLibraryFailuresEndChildAndParentWithTwo) {
  ProcessResult no_entry = run_packed(beside(L"no_entry_onefile.exe"), {});
  EXPECT_EQ(no_entry.exit_code, 2u);
  EXPECT_EQ(no_entry.out, "Error, DLL entry point not found.\n");
  EXPECT_EQ(no_entry.err, "");

  ProcessResult not_dll = run_packed(beside(L"not_a_dll_onefile.exe"), {});
  EXPECT_EQ(not_dll.exit_code, 2u);
  EXPECT_EQ(not_dll.out, "");
  EXPECT_EQ(not_dll.err.rfind("Error, load DLL. ([Error ", 0), 0u) << not_dll.err;
  EXPECT_EQ(lines(not_dll.err).size(), 1u) << not_dll.err;
}

// Launchers created suspended and let go together read any clock at about
// the same moment: each run still gets a directory of its own, and the
// random parts of their names all differ (a part drawn from a clock-seeded
// generator repeats across processes, never within one). Under Wine the
// launchers of a batch reach the draw over a second or so on two cores:
// one batch of 24 caught a tick-seeded source in 6 of 9 tries here, two
// batches in 8 of 8.
TEST_F(PackedRun, ConcurrentLaunchesTakeTheirOwnDirectoriesAndRandomParts) {
  constexpr size_t batches = 2, batch_size = 24;
  std::set<std::string> libraries, tokens;
  for (size_t batch = 0; batch < batches; ++batch) {
    std::vector<Background> runs;
    for (size_t i = 0; i < batch_size; ++i) {
      runs.push_back(start_in_background(probe_exe, {L"print-env"}, scratch_dir(), true));
      EXPECT_NE(runs.back().process, nullptr) << runs.back().failure;
    }
    for (const Background& run : runs)
      if (run.suspended_thread) ResumeThread(run.suspended_thread);
    for (const Background& run : runs) {
      if (!run.process) continue;
      EXPECT_EQ(WaitForSingleObject(run.process, 120000), WAIT_OBJECT_0);
      DWORD code = 1;
      GetExitCodeProcess(run.process, &code);
      const std::string output = read_text_file(run.output);
      EXPECT_EQ(code, 0u) << output;
      auto vars = key_values(output);
      libraries.insert(vars["library"]);
      tokens.insert(vars["QORVEL_ONEFILE_RANDOM"]);
      CloseHandle(run.suspended_thread);
      CloseHandle(run.process);
      DeleteFileW(run.output.c_str());
    }
  }
  EXPECT_EQ(libraries.size(), batches * batch_size);
  EXPECT_EQ(tokens.size(), batches * batch_size) << "random parts repeated across launchers";
}

}  // namespace
