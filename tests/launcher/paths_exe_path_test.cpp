// In-process tests of the own executable path and the path normalisations.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "launcher/entry/run_state.h"
#include "launcher/paths/exe_path.h"
#include "launcher/paths/expand.h"
#include "paths_test_support.h"
#include "support/process.h"

namespace {

// Runs resolve_final_path with resolving switched on and returns the text up to the terminator.
// The source is passed as a separate buffer here; resolving in place has its own check below.
std::wstring resolved(const std::wstring& source, size_t capacity = 4096) {
  std::vector<wchar_t> dst(capacity);
  resolve_final_path(dst.data(), source.c_str(), capacity, true);
  return dst.data();
}

// The function under test edits its buffer in place, so the path is copied into a writable one
// first. The copy is unbounded: the path and its terminator must fit in capacity.
std::wstring shortened(const std::wstring& path, size_t capacity = 4096) {
  std::vector<wchar_t> buffer(capacity);
  wcscpy(buffer.data(), path.c_str());
  shorten_dir_part(buffer.data(), capacity);
  return buffer.data();
}

// The system's own short form, "" where it has none.
std::wstring system_short_form(const std::wstring& path) {
  wchar_t out[4096];
  // On success the count leaves out the terminator, so it serves directly as the string's length;
  // zero means the call failed, as for a path that does not exist.
  DWORD n = GetShortPathNameW(path.c_str(), out, 4096);
  return n ? std::wstring(out, n) : L"";
}

TEST(StripFinalPathPrefix, DriveLetterAndUncForms) {
  struct Case {
    std::wstring path, source, expected;
  };
  // The first source differs from the path in case, which shows that a drive letter after the
  // prefix is enough and that the path's own spelling is kept. In the UNC form "\\?\UNC\srv" turns
  // into "\\srv", so two backslashes have to remain.
  const Case cases[] = {
      {L"\\\\?\\C:\\Apps\\tool.exe", L"C:\\Apps\\TOOL.exe", L"C:\\Apps\\tool.exe"},
      {L"\\\\?\\UNC\\srv\\share\\tool.exe", L"\\\\srv\\share\\tool.exe", L"\\\\srv\\share\\tool.exe"},
      // What follows the prefix is the source itself.
      {L"\\\\?\\relative\\tool.exe", L"relative\\tool.exe", L"relative\\tool.exe"},
      // Neither a drive letter nor the source: the prefix stays.
      {L"\\\\?\\Volume{0b1c}\\tool.exe", L"C:\\tool.exe", L"\\\\?\\Volume{0b1c}\\tool.exe"},
      {L"\\\\?\\C", L"x", L"\\\\?\\C"},
      {L"\\\\.\\C:\\tool.exe", L"x", L"\\\\.\\C:\\tool.exe"},
      {L"C:\\Apps\\tool.exe", L"x", L"C:\\Apps\\tool.exe"},
  };
  for (const Case& c : cases) {
    // Stripping happens in place and needs a terminator, which the iterator range does not bring
    // along.
    std::vector<wchar_t> path(c.path.begin(), c.path.end());
    path.push_back(0);
    strip_final_path_prefix(path.data(), c.source.c_str());
    EXPECT_EQ(std::wstring(path.data()), c.expected) << narrow(c.path);
  }
}

TEST(ResolveFinalPath, WhatCannotBeOpenedIsReturnedUnchanged) {
  const std::wstring missing = L"C:\\no such dir\\no such file.exe";
  EXPECT_EQ(resolved(missing), missing);
  // The directory part does not exist either, so there is no short form to put in its place.
  EXPECT_EQ(shortened(missing), missing);
  // A directory does not open without backup semantics.
  LongNamedDir dir(L"qorvel paths resolve dir");
  EXPECT_EQ(resolved(dir.path()), dir.path());
}

TEST(ResolveFinalPath, WithoutResolveOnlyCopies) {
  wchar_t dst[64];
  // The prefix would be stripped if this path were resolved; its survival shows that the text is
  // neither looked up nor normalised.
  resolve_final_path(dst, L"\\\\?\\C:\\not\\looked\\at", 64, false);
  EXPECT_EQ(std::wstring(dst), L"\\\\?\\C:\\not\\looked\\at");
}

TEST(ResolveFinalPath, GivesTheFinalPathWithoutPrefix) {
  LongNamedDir dir(L"qorvel paths resolve file");
  std::wstring file = dir.add_file(L"launcher with long name.exe");
  EXPECT_EQ(resolved(file), file);
  // A relative source, resolved in place: the final path is absolute.
  wchar_t saved_dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved_dir);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
  wchar_t in_place[4096] = L".\\launcher with long name.exe";
  // Source and destination are the same buffer, so the source must have been used before the
  // result is written over it.
  resolve_final_path(in_place, in_place, 4096, true);
  // The current directory belongs to the whole process, so it is put back before the check and
  // later tests do not inherit it.
  SetCurrentDirectoryW(saved_dir);
  EXPECT_EQ(std::wstring(in_place), file);
}

TEST(ShortenDirPart, OnlyTheDirectoryPartBecomesShort) {
  LongNamedDir dir(L"qorvel paths long directory");
  std::wstring file = dir.add_file(L"launcher with long name.exe");
  std::wstring short_dir = system_short_form(dir.path());
  // Wine makes up short names where a volume has none of its own; a real
  // volume may have short names switched off.
  if (short_dir.empty() || short_dir == dir.path())
    GTEST_SKIP() << "the temporary folder's volume offers no short names";
  // Makes sure the comparison below is made against a real short name.
  EXPECT_NE(short_dir.find(L'~'), std::wstring::npos);
  EXPECT_EQ(shortened(file), short_dir + L"\\launcher with long name.exe");
  // A path without any backslash is shortened as a whole.
  wchar_t saved_dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved_dir);
  // The bare directory name can only be found from its parent, so the temporary folder has to be
  // current during the call.
  ASSERT_TRUE(SetCurrentDirectoryW(without_trailing_backslashes(raw_temp_dir()).c_str()));
  std::wstring whole = shortened(L"qorvel paths long directory");
  SetCurrentDirectoryW(saved_dir);
  // Only the last component is expected: for a short form ending in "\QORVEL~1" that is
  // "QORVEL~1", with no directory put before it.
  EXPECT_EQ(whole, short_dir.substr(short_dir.find_last_of(L'\\') + 1));
}

// The import slot of one function in this test program, which links the
// same object code as the launcher image; null when it is not imported.
void** import_slot(const char* function) {
  // The handle of the running program is the address its image is loaded at; the offsets in the
  // headers and the import table are relative to it.
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  // The descriptor list carries no count; an entry whose Name is zero ends it.
  for (; dll->Name; ++dll) {
    // Two parallel arrays: the first still holds the names, while the loader has overwritten the
    // second with addresses. An entry's index is the same in both, so they advance together.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal has no name record, and its value must not be followed as an offset.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

// Routes one imported function of this program through a replacement for
// the lifetime of the hook.
class ImportHook {
 public:
  // Without a slot nothing is changed and original_ stays null, so a test must check installed()
  // before it relies on the hook.
  ImportHook(const char* function, void* replacement) : slot_(import_slot(function)) {
    if (slot_) original_ = exchange(replacement);
  }
  ~ImportHook() {
    if (slot_) exchange(original_);
  }
  bool installed() const { return slot_ != nullptr; }
  void* original() const { return original_; }

 private:
  // Swaps the slot's content and returns what was there, which serves both installing and
  // restoring. The page may be read-only, so it is made writable for the write and then given its
  // former protection. The second call passes the variable again because VirtualProtect fails
  // without a place for the old value.
  void* exchange(void* value) {
    DWORD protection;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    void* previous = *slot_;
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    return previous;
  }
  void** slot_;
  void* original_ = nullptr;
};

// The replacements are plain functions with the system's signature and cannot carry state, so
// counters and hooks are reached through globals.
int module_queries = 0;
int short_queries = 0;
ImportHook* module_hook = nullptr;
ImportHook* short_hook = nullptr;

DWORD WINAPI counting_module_file_name(HMODULE module, LPWSTR path, DWORD size) {
  ++module_queries;
  // Goes through the saved address: calling GetModuleFileNameW by name would use the patched slot
  // and end up here again without end.
  return reinterpret_cast<decltype(&GetModuleFileNameW)>(module_hook->original())(module, path, size);
}

DWORD WINAPI counting_short_path_name(LPCWSTR path, LPWSTR out, DWORD size) {
  ++short_queries;
  return reinterpret_cast<decltype(&GetShortPathNameW)>(short_hook->original())(path, out, size);
}

TEST(OwnExePath, FinalPathFunctionIsLookedUpNotImported) {
  // Shows that the walk does find imports, so the null expected next means absence and not a
  // failed search.
  EXPECT_NE(import_slot("GetShortPathNameW"), nullptr);
  EXPECT_EQ(import_slot("GetFinalPathNameByHandleW"), nullptr);
}

TEST(OwnExePath, EachFormIsQueriedOnceAndThenStable) {
  // Taken before the hooks, which count this program's own queries too.
  const std::wstring module_path = program_dir() + L"\\paths_test.exe";
  const std::wstring final_path = resolved(module_path);
  const std::wstring short_dir = system_short_form(final_path.substr(0, final_path.rfind(L'\\')));
  // Earlier calls in this process may have filled these buffers; emptying them makes the next call
  // for each form query the system again.
  run_state.own_exe_path_reported[0] = 0;
  run_state.own_exe_path_resolved[0] = 0;
  ImportHook module(
      "GetModuleFileNameW", reinterpret_cast<void*>(&counting_module_file_name));
  ImportHook shorten("GetShortPathNameW", reinterpret_cast<void*>(&counting_short_path_name));
  ASSERT_TRUE(module.installed());
  ASSERT_TRUE(shorten.installed());
  // The counting functions dereference these pointers, so both are set before the first call that
  // can reach them.
  module_hook = &module;
  short_hook = &shorten;
  module_queries = short_queries = 0;

  const wchar_t* reported = get_own_exe_path(false);
  // The returned pointer leads into run_state, so the text is copied to notice a later change of
  // the buffer.
  std::wstring reported_value = reported;
  EXPECT_EQ(module_queries, 1);
  EXPECT_EQ(reported, run_state.own_exe_path_reported);
  EXPECT_EQ(reported_value, module_path);

  const wchar_t* resolved_form = get_own_exe_path(true);
  std::wstring resolved_value = resolved_form;
  // One more than before: the resolved form asks for the module path itself, even though the
  // reported form is already stored.
  EXPECT_EQ(module_queries, 2);
  // Only a lower bound, since the number of calls needed to shorten one path is not part of the
  // rule.
  EXPECT_GT(short_queries, 0);
  EXPECT_EQ(resolved_form, run_state.own_exe_path_resolved);
  EXPECT_EQ(resolved_value, short_dir + L"\\paths_test.exe");

  const int short_queries_before = short_queries;
  // Equal pointers and unchanged counters together show that repeated calls answer from the stored
  // buffers.
  EXPECT_EQ(get_own_exe_path(false), reported);
  EXPECT_EQ(get_own_exe_path(true), resolved_form);
  EXPECT_EQ(module_queries, 2);
  EXPECT_EQ(short_queries, short_queries_before);
  EXPECT_EQ(std::wstring(reported), reported_value);
  EXPECT_EQ(std::wstring(resolved_form), resolved_value);
}

class RunDirectory : public testing::Test {
 protected:
  // A new fixture is built for each test, so this object is in place before the body runs and goes
  // away after it.
  RunIdVariables variables_;
};

TEST_F(RunDirectory, SpecExpandsToAnAbsolutePathOfTheStoredParts) {
  set_variable(L"QORVEL_ONEFILE_PARENT", own_process_id());
  const wchar_t spec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
  ASSERT_TRUE(expand_path_spec(run_state.run_dir, spec, path_capacity));
  make_run_dir_absolute();
  // Copied because the second expansion below writes into the same buffer.
  const std::wstring run_dir = run_state.run_dir;
  // The time and random parts are read back from the variables in which the expansion stored them,
  // since their values cannot be known beforehand.
  EXPECT_EQ(run_dir, without_trailing_backslashes(raw_temp_dir()) + L"\\onefile_" +
                         own_process_id() + L"_" + get_variable(L"QORVEL_ONEFILE_TIME_US") + L"_" +
                         get_variable(L"QORVEL_ONEFILE_RANDOM"));
  EXPECT_EQ(get_variable(L"QORVEL_ONEFILE_TIME_US").size(), 6u);
  // Eight random bytes are 64 bits; at six bits a character that takes 11 characters.
  EXPECT_EQ(get_variable(L"QORVEL_ONEFILE_RANDOM").size(), 11u);
  // The child's expansion, from the same variables, names the same directory.
  ASSERT_TRUE(expand_path_spec(run_state.run_dir, spec, path_capacity));
  make_run_dir_absolute();
  // Holds only because the stored time and token are reused; a fresh token would name another
  // directory.
  EXPECT_EQ(std::wstring(run_state.run_dir), run_dir);
}

TEST(MakeRunDirAbsolute, RelativeBecomesAbsolute) {
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  // "sub" need not exist: the ".." is removed from the text alone, which leaves "run dir" below
  // the current directory.
  wcscpy(run_state.run_dir, L"sub\\..\\run dir");
  make_run_dir_absolute();
  // The root of a drive is reported as "C:\", so its backslash is dropped before another is added.
  EXPECT_EQ(std::wstring(run_state.run_dir),
            without_trailing_backslashes(current) + L"\\run dir");
}

}  // namespace
