// Launchers built with --reuse: the directory is unpacked once, checked on
// every start, repaired or replaced when it fails the check, kept at the end
// of a run, and replaced on an upgrade once no process uses the old one.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include "background_runs.h"
#include "dir_facts.h"
#include "dir_links.h"
#include "e2e_support.h"

namespace {

const wchar_t reuse_exe[] = L"probe_app_reuse_onefile.exe";
const wchar_t marker[] = L".qorvel-complete";

std::wstring company_dir() { return local_app_data() + L"\\Qorvel Reuse E2E"; }
std::wstring product_dir() { return company_dir() + L"\\Marrowfield Lanternkeep"; }
// Where probe_app_reuse_template_onefile's template puts its directory.
std::wstring template_parent() { return temp_dir() + L"\\qorvel_reuse_e2e"; }

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_plain_dir(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The directory a run of `exe` ran its main library from, and what it saw.
struct Seen {
  std::wstring dir;
  std::map<std::string, std::string> vars;
};

Seen run_print_env(const std::wstring& exe) {
  ProcessResult r = run_packed(beside(exe), {L"print-env"});
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  Seen seen;
  seen.vars = key_values(r.out);
  seen.dir = folder_of(widen(seen.vars["library"]));
  return seen;
}

// A marker's bytes: the digest, then the path it was published at in
// UTF-16LE.
std::string marker_text(const std::wstring& digest, const std::wstring& published_at) {
  std::string text = narrow(digest);
  for (wchar_t unit : published_at) {
    text += static_cast<char>(unit & 0xFF);
    text += static_cast<char>(unit >> 8);
  }
  return text;
}

// The libraries loaded in a reusing start's process (the application runs
// in it), by name in lower case.
std::set<std::string> modules_of_a_start(const std::wstring& exe) {
  ProcessResult r = run_packed(beside(exe), {L"parent-modules"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  std::set<std::string> names;
  const std::string key = "parent-module=";
  for (const std::string& line : lines(r.out))
    if (line.rfind(key, 0) == 0) names.insert(line.substr(key.size()));
  EXPECT_FALSE(names.empty()) << r.out;
  return names;
}

class Reuse : public BackgroundRuns {
 protected:
  Reuse() : BackgroundRuns(L"qorvel_reuse_cwd") {}
  void SetUp() override {
    BackgroundRuns::SetUp();
    remove_tree(company_dir());
    remove_tree(template_parent());
  }
  void TearDown() override {
    BackgroundRuns::TearDown();
    remove_tree(company_dir());
    remove_tree(template_parent());
  }
  // The files of a complete directory as list-files prints them, from a
  // fresh run's directory.
  static std::string complete_listing() {
    static const std::string listing = list_files(L"probe_app_onefile.exe");
    return listing;
  }
  // list-files of a reused directory without the marker's line.
  static std::string payload_listing(const std::wstring& exe) {
    std::string text;
    for (const std::string& line : lines(list_files(exe)))
      if (line.rfind(narrow(marker) + "\t", 0) != 0) text += line + "\n";
    return text;
  }
};

TEST_F(Reuse, FirstStartPublishesLaterStartsRunFromItWithoutWritingAnything) {
  struct Case {
    const wchar_t* exe;
    std::function<std::wstring()> parent;
  } cases[] = {{reuse_exe, product_dir}, {L"probe_app_reuse_template_onefile.exe", template_parent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    Seen first = run_print_env(c.exe);
    // Nothing is removed at the end; the name is the version and a digest.
    ASSERT_TRUE(is_plain_dir(first.dir)) << narrow(first.dir);
    EXPECT_EQ(folder_of(first.dir), c.parent());
    const std::wstring name = name_of(first.dir);
    ASSERT_EQ(name.size(), 8u + 1 + 16) << narrow(name);
    EXPECT_EQ(name.substr(0, 9), L"27.2.0.0-");
    EXPECT_EQ(read_text_file(first.dir + L"\\" + marker), marker_text(name.substr(9), first.dir));
    EXPECT_EQ(entries(c.parent()), std::set<std::wstring>{name}) << "a staging directory was left";
    // The main library runs in the launcher's own process, with the
    // variables a child would see.
    EXPECT_EQ(first.vars["QORVEL_ONEFILE_PARENT"], first.vars["pid"]);
    EXPECT_EQ(first.vars["QORVEL_ONEFILE_DIRECTORY"], narrow(program_dir()));
    EXPECT_EQ(first.vars["QORVEL_ORIGINAL_ARGV0"], narrow(beside(c.exe)));
    EXPECT_EQ(payload_listing(c.exe), complete_listing());

    // What the application adds to its directory is no damage.
    write_text_file(first.dir + L"\\added by the application.txt", "cache");
    const auto before = snapshot(c.parent());
    Seen second = run_print_env(c.exe);
    EXPECT_EQ(second.dir, first.dir);
    EXPECT_EQ(second.vars["QORVEL_ONEFILE_RANDOM"], "<absent>") << "the second start unpacked";
    EXPECT_TRUE(snapshot(c.parent()) == before) << "the second start wrote to the directory";
  }
}

// Each damage a start must notice, after which it unpacks anew and replaces
// the directory. NOTE: a directory of another owner cannot be made under
// Wine: SetFileSecurityW reports success for a new owner and keeps the old
// one. Its row runs a launcher whose owner query is a stand-in
// (tests/fixtures/apps/other_owner.cpp) that takes a directory holding
// ".other-owner" for another user's.
TEST_F(Reuse, ADirectoryThatFailsTheCheckIsReplaced) {
  struct Case {
    const char* damage;
    std::function<bool(const std::wstring& dir)> apply;  // false: not made
    const wchar_t* exe = reuse_exe;
  } cases[] = {
      {"another owner",
       [](const std::wstring& dir) {
         write_text_file(dir + L"\\.other-owner", "");
         return true;
       },
       L"probe_app_reuse_other_owner_onefile.exe"},
      {"a deleted file",
       [](const std::wstring& dir) {
         return DeleteFileW((dir + L"\\one\\two\\three\\deep.txt").c_str()) != 0;
       }},
      {"a file of another size",
       [](const std::wstring& dir) {
         write_text_file(dir + L"\\one\\sibling.txt", "longer than seven");
         return true;
       }},
      {"a damaged marker",
       [](const std::wstring& dir) {
         write_text_file(dir + L"\\" + marker, "0000000000000000");
         return true;
       }},
      {"no marker",
       [](const std::wstring& dir) { return DeleteFileW((dir + L"\\" + marker).c_str()) != 0; }},
      {"a file in place of a sub-folder",
       [](const std::wstring& dir) {
         remove_tree(dir + L"\\one");
         write_text_file(dir + L"\\one", "planted");
         return true;
       }},
      {"a file in place of the directory",
       [](const std::wstring& dir) {
         remove_tree(dir);
         write_text_file(dir, "planted");
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::wstring dir = run_print_env(c.exe).dir;
    if (!c.apply(dir)) {
      ADD_FAILURE() << "could not make the damage, error " << GetLastError();
      continue;
    }
    Seen repaired = run_print_env(c.exe);
    EXPECT_EQ(repaired.dir, dir);
    EXPECT_NE(repaired.vars["QORVEL_ONEFILE_RANDOM"], "<absent>") << "the start did not unpack";
    EXPECT_TRUE(is_plain_dir(dir));
    EXPECT_EQ(payload_listing(c.exe), complete_listing());
    EXPECT_EQ(entries(folder_of(dir)), std::set<std::wstring>{name_of(dir)});
    remove_tree(company_dir());
  }
}

// The check compares names and sizes: a file damaged at its own size (a
// power cut before its data reached the disk, a disk error) passes it. A
// main library or packed program that then will not load as an image makes
// the start move the directory aside, unpack anew and run; the next start
// reuses the repaired directory.
TEST_F(Reuse, AnImageThatWillNotLoadIsReplacedAndTheStartRuns) {
  struct Case {
    const char* damage;
    const wchar_t* exe;
    const wchar_t* command;  // prints the path it runs from after `key`=
    const char* key;
    const wchar_t* file;
    std::function<void(std::string&)> apply;
  } cases[] = {
      {"a zero-filled main library", reuse_exe, L"print-env", "library", L"probe_app.dll",
       [](std::string& bytes) { bytes.assign(bytes.size(), '\0'); }},
      {"a main library cut short and padded with zeros", reuse_exe, L"print-env", "library",
       L"probe_app.dll",
       // The headers stay: the image maps, and its zeroed code faults.
       [](std::string& bytes) { std::fill(bytes.begin() + 1024, bytes.end(), '\0'); }},
      {"a packed program overwritten at its size", L"console_program_reuse_onefile.exe", L"where",
       "self", L"console_program.exe", [](std::string& bytes) { bytes.assign(bytes.size(), 'x'); }},
      // The load changes into the directory first: the repair must not be
      // kept out of it by this process's own working directory.
      {"a zero-filled main library, run from inside the directory (--cwd run-dir)",
       L"probe_app_reuse_cwd_onefile.exe", L"print-env", "library", L"probe_app.dll",
       [](std::string& bytes) { bytes.assign(bytes.size(), '\0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::wstring line = quote_argument(beside(c.exe)) + L" " + c.command;
    ProcessResult first = run_program(line, {}, 120000, scratch_);
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    const std::wstring dir = folder_of(widen(key_values(first.out)[c.key]));
    ASSERT_FALSE(dir.empty()) << first.out;
    const std::wstring path = dir + L"\\" + c.file;
    const std::string sound = read_text_file(path);
    ASSERT_GT(sound.size(), 4096u);
    std::string damaged = sound;
    c.apply(damaged);
    write_text_file(path, damaged);
    ASSERT_EQ(read_text_file(path), damaged);

    ProcessResult repaired = run_program(line, {}, 120000, scratch_);
    EXPECT_EQ(repaired.exit_code, 0u) << repaired.out << repaired.err;
    EXPECT_EQ(folder_of(widen(key_values(repaired.out)[c.key])), dir);
    EXPECT_TRUE(read_text_file(path) == sound) << "the directory was not replaced";
    EXPECT_EQ(entries(folder_of(dir)), std::set<std::wstring>{name_of(dir)});
    ProcessResult again = run_program(line, {}, 120000, scratch_);
    EXPECT_EQ(again.exit_code, 0u) << again.err;
    remove_tree(company_dir());
  }
}

// A main library that fails to load on its own (its DllMain returns FALSE,
// as an application that cannot start on a machine does) is not damage:
// the files are as stored, so the start reports the failure as a fresh run
// would and writes nothing, start after start; a file the application added
// stays. Damage is then repaired in place, the added file kept.
TEST_F(Reuse, AnApplicationsOwnLoadFailureIsReportedAndWhatItAddedStays) {
  const std::wstring exe = beside(L"init_check_reuse_onefile.exe");
  ProcessResult first = run_packed(exe, {L"add-settings"});
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  const std::wstring library = widen(key_values(first.out)["library"]);
  const std::wstring dir = folder_of(library);
  const std::wstring settings = dir + L"\\settings.ini";
  ASSERT_EQ(read_text_file(settings), "[app]\r\nkept=1\r\n");
  const auto before = snapshot(dir);

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ProcessResult failed = run_packed(exe, {}, {{L"QORVEL_TEST_FAIL_INIT", L"1"}});
    EXPECT_EQ(failed.exit_code, 2u) << failed.out;
    EXPECT_NE(failed.err.find("Error, load DLL. ([Error 1114]"), std::string::npos) << failed.err;
    EXPECT_TRUE(snapshot(dir) == before) << "a start wrote to a directory whose files were sound";
    EXPECT_EQ(entries(folder_of(dir)), std::set<std::wstring>{name_of(dir)});
  }

  const std::string sound = read_text_file(library);
  write_text_file(library, std::string(sound.size(), '\0'));
  ProcessResult repaired = run_packed(exe, {});
  EXPECT_EQ(repaired.exit_code, 0u) << repaired.out << repaired.err;
  EXPECT_EQ(widen(key_values(repaired.out)["library"]), library);
  EXPECT_TRUE(read_text_file(library) == sound) << "the main library was not repaired";
  EXPECT_EQ(read_text_file(settings), "[app]\r\nkept=1\r\n") << "the added file was lost";
  EXPECT_EQ(entries(folder_of(dir)), std::set<std::wstring>{name_of(dir)});
}

// What each check covers: one changed byte of a data file keeps its size,
// so names and sizes let it pass; the contents check repairs it.
TEST_F(Reuse, TheContentsCheckRepairsAChangedByteTheSizeCheckLetsPass) {
  struct Case {
    const wchar_t* exe;
    bool repaired;
  } cases[] = {{L"probe_app_reuse_contents_onefile.exe", true}, {reuse_exe, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    const std::wstring dir = run_print_env(c.exe).dir;
    const std::wstring deep = dir + L"\\one\\two\\three\\deep.txt";
    const std::string sound = read_text_file(deep);
    ASSERT_EQ(sound.size(), 100u);
    std::string changed = sound;
    changed[50] ^= 1;
    write_text_file(deep, changed);
    // A second start of a sound directory unpacks nothing, either way.
    Seen seen = run_print_env(c.exe);
    EXPECT_EQ(seen.dir, dir);
    EXPECT_EQ(seen.vars["QORVEL_ONEFILE_RANDOM"] != "<absent>", c.repaired);
    EXPECT_EQ(read_text_file(deep) == sound, c.repaired);
    EXPECT_EQ(run_print_env(c.exe).vars["QORVEL_ONEFILE_RANDOM"], "<absent>");
  }
}

void copy_tree(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  for (const std::wstring& name : entries(from)) {
    const std::wstring source = from + L"\\" + name;
    if (GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
      copy_tree(source, to + L"\\" + name);
    else
      CopyFileW(source.c_str(), (to + L"\\" + name).c_str(), TRUE);
  }
}

// A start checks the directory that LOCALAPPDATA names while the shell
// loads, or unpacks there before asking the shell when nothing is there,
// and must use that only when the shell names the same folder: a variable
// naming another folder, with a complete copy or with nothing, changes
// nothing about which directory is used and whether it is repaired, and
// nothing stays where the variable points.
TEST_F(Reuse, AFolderVariableThatDisagreesWithTheShellIsNotTrusted) {
  const std::wstring elsewhere = scratch_dir() + L"\\qorvel_other_local_app_data";
  remove_tree(elsewhere);
  const std::wstring dir = run_print_env(reuse_exe).dir;
  const std::wstring relative = dir.substr(local_app_data().size());
  CreateDirectoryW(elsewhere.c_str(), nullptr);
  CreateDirectoryW((elsewhere + L"\\Qorvel Reuse E2E").c_str(), nullptr);
  CreateDirectoryW((elsewhere + folder_of(relative)).c_str(), nullptr);
  copy_tree(dir, elsewhere + relative);
  ASSERT_TRUE(exists(elsewhere + relative + L"\\" + marker));
  const EnvChanges variable = {{L"LOCALAPPDATA", elsewhere}};

  // The real directory damaged, a complete copy where the variable points.
  ASSERT_TRUE(DeleteFileW((dir + L"\\one\\two\\three\\deep.txt").c_str()));
  ProcessResult repaired = run_packed(beside(reuse_exe), {L"print-env"}, variable);
  ASSERT_EQ(repaired.exit_code, 0u) << repaired.err;
  std::map<std::string, std::string> seen = key_values(repaired.out);
  EXPECT_EQ(folder_of(widen(seen["library"])), dir);
  EXPECT_NE(seen["QORVEL_ONEFILE_RANDOM"], "<absent>") << "the damaged directory was not repaired";
  EXPECT_EQ(payload_listing(reuse_exe), complete_listing());

  // The real directory complete, nothing where the variable points.
  remove_tree(elsewhere + L"\\Qorvel Reuse E2E");
  ProcessResult reused = run_packed(beside(reuse_exe), {L"print-env"}, variable);
  ASSERT_EQ(reused.exit_code, 0u) << reused.err;
  seen = key_values(reused.out);
  EXPECT_EQ(folder_of(widen(seen["library"])), dir);
  EXPECT_EQ(seen["QORVEL_ONEFILE_RANDOM"], "<absent>") << "a complete directory was unpacked again";
  EXPECT_FALSE(exists(elsewhere + L"\\Qorvel Reuse E2E")) << "something was made where the variable points";
  remove_tree(elsewhere);
}

// True when nothing in `dir` was created, renamed or deleted while `action`
// ran. NOTE: Wine reports changes in the watched folder itself, not in its
// subfolders, so a test watches the very folder it means.
bool untouched_while(const std::wstring& dir, const std::function<void()>& action) {
  HANDLE watch = FindFirstChangeNotificationW(
      dir.c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
  EXPECT_NE(watch, INVALID_HANDLE_VALUE) << GetLastError();
  action();
  const bool untouched = WaitForSingleObject(watch, 200) == WAIT_TIMEOUT;
  FindCloseChangeNotification(watch);
  return untouched;
}

// LOCALAPPDATA only saves a start the shell's answer when it leads to a
// complete directory published there. Naming a drive that does not exist,
// a file, or a stale folder, it neither stops a start nor makes it unpack
// there: the first start publishes where the shell's folder is, the next
// reuses that, and the stale folder sees no file come and go.
TEST_F(Reuse, AFolderVariableNamingAWrongPlaceNeverStopsAStart) {
  const std::wstring file = scratch_ + L"\\local app data file";
  const std::wstring stale = scratch_ + L"\\stale local app data";
  write_text_file(file, "not a folder");
  CreateDirectoryW(stale.c_str(), nullptr);
  struct Case {
    const char* what;
    std::wstring value;
  } cases[] = {{"a drive that does not exist", L"Q:\\nowhere"}, {"a file", file}, {"a stale folder", stale}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(company_dir());
    const EnvChanges variable = {{L"LOCALAPPDATA", c.value}};
    std::map<std::string, std::string> first, later;
    const bool untouched = untouched_while(stale, [&] {
      ProcessResult r = run_packed(beside(reuse_exe), {L"print-env"}, variable);
      EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
      first = key_values(r.out);
      r = run_packed(beside(reuse_exe), {L"print-env"}, variable);
      EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
      later = key_values(r.out);
    });
    EXPECT_TRUE(untouched) << "files came and went in the stale folder";
    const std::wstring dir = folder_of(widen(first["library"]));
    EXPECT_EQ(folder_of(dir), product_dir());
    EXPECT_EQ(folder_of(widen(later["library"])), dir);
    EXPECT_EQ(later["QORVEL_ONEFILE_RANDOM"], "<absent>") << "a complete directory was unpacked again";
    EXPECT_EQ(read_text_file(file), "not a folder");
    EXPECT_EQ(entries(stale), std::set<std::wstring>{});
  }
}

// A marker whose directory's files may not all be on the disk yet: the
// digest, one '~', then the path.
std::string pending_marker_text(const std::wstring& digest, const std::wstring& published_at) {
  const std::string durable = marker_text(digest, published_at);
  return durable.substr(0, digest.size()) + "~" + durable.substr(digest.size());
}

// A first start ended from outside while its application runs, after it
// published its directory: the files unflushed, the marker without the
// durable mark. Returns the directory.
std::wstring published_and_ended(const std::wstring& exe, const std::wstring& scratch) {
  Background first = start_in_background(beside(exe), {L"print-env", L"60000"}, scratch);
  EXPECT_NE(first.process, nullptr) << first.failure;
  if (!first.process) return L"";
  EXPECT_NE(wait_for_number(first.output, "pid"), 0u);
  TerminateProcess(first.process, 1);
  WaitForSingleObject(first.process, 10000);
  CloseHandle(first.process);
  return folder_of(widen(value_in_file(first.output, "library")));
}

// A first start does not wait for the disk: it publishes as soon as the
// files are written, the application runs, and once it has returned every
// file is flushed and the marker made durable, renamed over the old one.
// Images (the main library) go to the disk before publishing: once the
// application has mapped them they can no longer be opened to flush. A
// fresh run and a later start flush nothing. The launchers here record
// each flush (tests/fixtures/apps/flush_recorder.cpp).
TEST_F(Reuse, EveryFileIsFlushedBeforeTheMarkIsMadeDurable) {
  const std::wstring log = scratch_ + L"\\flushes.log";
  const EnvChanges recording = {{L"QORVEL_TEST_FLUSH_LOG", log}};
  ProcessResult fresh = run_packed(beside(L"probe_app_flush_log_onefile.exe"), {L"print-env"}, recording);
  ASSERT_EQ(fresh.exit_code, 0u) << fresh.err;
  EXPECT_EQ(read_text_file(log), "") << "a fresh run flushed";

  const std::wstring exe = beside(L"probe_app_reuse_flush_log_onefile.exe");
  ProcessResult first = run_packed(exe, {L"print-env"}, recording);
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  const std::wstring dir = folder_of(widen(key_values(first.out)["library"]));
  const std::wstring digest = name_of(dir).substr(9);
  EXPECT_EQ(read_text_file(dir + L"\\" + marker), marker_text(digest, dir));
  const std::vector<std::string> flushed = lines(read_text_file(log));
  ASSERT_FALSE(flushed.empty());
  // Last, the new marker under a name of its own, then renamed over the old.
  const std::string last = flushed.back();
  EXPECT_NE(last.find(narrow(name_of(dir)) + "\\" + narrow(marker) + "."), std::string::npos) << last;
  // Each file of the payload once before it, in the staging directory
  // (images) or the published one.
  for (const std::string& line : lines(complete_listing())) {
    const std::string name = line.substr(0, line.find('\t'));
    SCOPED_TRACE(name);
    int seen = 0;
    for (size_t i = 0; i + 1 < flushed.size(); ++i) {
      const std::string& path = flushed[i];
      if (path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
          path[path.size() - name.size() - 1] == '\\')
        ++seen;
    }
    EXPECT_EQ(seen, 1);
  }
  // The main library was flushed before the directory was published.
  int staged_library = 0;
  for (const std::string& path : flushed)
    if (path.find(".staging-") != std::string::npos &&
        path.size() > 14 && path.compare(path.size() - 14, 14, "\\probe_app.dll") == 0)
      ++staged_library;
  EXPECT_EQ(staged_library, 1) << "the main library was not flushed before publishing";
  const std::string before = read_text_file(log);
  ProcessResult later = run_packed(exe, {L"print-env"}, recording);
  EXPECT_EQ(later.exit_code, 0u) << later.err;
  EXPECT_EQ(read_text_file(log), before) << "a later start of a durable directory flushed";
}

// A directory published but never made durable (its first start ended
// from outside, or the power went) may hold files zero-filled at their
// size: the next start compares every file's contents, repairs what
// differs, makes it durable, and runs. Once durable, the same damage is
// left to the contents check (--reuse-check contents), as before.
TEST_F(Reuse, ADirectoryNotYetDurableIsCheckedByItsContents) {
  const std::wstring dir = published_and_ended(reuse_exe, scratch_);
  ASSERT_FALSE(dir.empty());
  const std::wstring digest = name_of(dir).substr(9);
  ASSERT_EQ(read_text_file(dir + L"\\" + marker), pending_marker_text(digest, dir));
  const std::wstring deep = dir + L"\\one\\two\\three\\deep.txt";
  const std::string sound = read_text_file(deep);
  ASSERT_EQ(sound.size(), 100u);
  write_text_file(dir + L"\\added by the application.txt", "cache");

  auto untouched = snapshot(dir);
  // The damaged file, the folder whose entry it is and the marker change.
  for (const std::wstring& changed : {std::wstring(L"one\\two\\three\\deep.txt"),
                                      std::wstring(L"one\\two\\three"), std::wstring(marker)})
    untouched.erase(changed);
  write_text_file(deep, std::string(sound.size(), '\0'));
  Seen settled = run_print_env(reuse_exe);
  EXPECT_EQ(settled.dir, dir);
  EXPECT_EQ(read_text_file(deep), sound) << "the zero-filled file was not repaired";
  // Only what differed was written: every other file is the same file.
  for (const auto& [name, facts] : untouched) {
    SCOPED_TRACE(narrow(name));
    EXPECT_TRUE(snapshot(dir)[name] == facts);
  }
  EXPECT_EQ(read_text_file(dir + L"\\added by the application.txt"), "cache");
  EXPECT_EQ(read_text_file(dir + L"\\" + marker), marker_text(digest, dir)) << "not made durable";
  EXPECT_EQ(entries(product_dir()), std::set<std::wstring>{name_of(dir)});

  write_text_file(deep, std::string(sound.size(), '\0'));
  const auto before = snapshot(product_dir());
  Seen trusted = run_print_env(reuse_exe);
  EXPECT_EQ(trusted.dir, dir);
  EXPECT_TRUE(snapshot(product_dir()) == before) << "a durable directory was checked by its contents";
}

// Ended from outside at any moment of a first start (while it unpacks,
// publishes, runs the application, flushes or marks): the next start runs
// with every file whole and leaves the directory durable, and the one
// after it writes nothing.
TEST_F(Reuse, AFirstStartEndedAtAnyMomentLeavesADirectoryTheNextStartSettles) {
  std::srand(4711);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    remove_tree(company_dir());
    Background first = start_in_background(beside(reuse_exe), {L"print-env"}, scratch_);
    ASSERT_NE(first.process, nullptr) << first.failure;
    Sleep(static_cast<DWORD>(std::rand() % 400));
    TerminateProcess(first.process, 1);
    WaitForSingleObject(first.process, 10000);
    CloseHandle(first.process);

    Seen next = run_print_env(reuse_exe);
    ASSERT_EQ(folder_of(next.dir), product_dir());
    EXPECT_EQ(payload_listing(reuse_exe), complete_listing());
    const std::wstring digest = name_of(next.dir).substr(9);
    EXPECT_EQ(read_text_file(next.dir + L"\\" + marker), marker_text(digest, next.dir));
    const auto before = snapshot(product_dir());
    Seen third = run_print_env(reuse_exe);
    EXPECT_EQ(third.dir, next.dir);
    EXPECT_EQ(third.vars["QORVEL_ONEFILE_RANDOM"], "<absent>");
    EXPECT_TRUE(snapshot(product_dir()) == before) << "the third start wrote";
  }
}

// Two starts at once on a directory without the durable mark: both check,
// both run, and the marker ends whole and durable.
TEST_F(Reuse, TwoStartsSettleADirectoryNotYetDurableAtOnce) {
  const std::wstring dir = published_and_ended(reuse_exe, scratch_);
  ASSERT_FALSE(dir.empty());
  const std::wstring digest = name_of(dir).substr(9);
  ASSERT_EQ(read_text_file(dir + L"\\" + marker), pending_marker_text(digest, dir));
  ProcessResult results[2];
  std::thread other([&] { results[1] = run_packed(beside(reuse_exe), {L"print-env"}); });
  results[0] = run_packed(beside(reuse_exe), {L"print-env"});
  other.join();
  for (const ProcessResult& r : results) {
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(folder_of(widen(key_values(r.out)["library"])), dir);
  }
  EXPECT_EQ(read_text_file(dir + L"\\" + marker), marker_text(digest, dir));
  EXPECT_EQ(payload_listing(reuse_exe), complete_listing());
}

// A later start that finds its directory complete where LOCALAPPDATA
// points, with a marker naming that very path, asks neither the shell nor
// ADVAPI32: each would cost it a library load, the shell's the longest part
// of such a start. A marker of the digest alone (as earlier launchers
// wrote) still counts as complete; that start asks the shell, and leaves
// the marker as it is.
TEST_F(Reuse, ALaterStartLoadsNeitherTheShellNorTheSecurityLibrary) {
  const std::wstring dir = run_print_env(reuse_exe).dir;
  const std::set<std::string> later = modules_of_a_start(reuse_exe);
  EXPECT_FALSE(later.count("shell32.dll"));
  EXPECT_FALSE(later.count("advapi32.dll"));

  const std::string digest_only = narrow(name_of(dir).substr(9));
  write_text_file(dir + L"\\" + marker, digest_only);
  const std::set<std::string> asked = modules_of_a_start(reuse_exe);
  EXPECT_TRUE(asked.count("shell32.dll"));
  Seen seen = run_print_env(reuse_exe);
  EXPECT_EQ(seen.dir, dir);
  EXPECT_EQ(seen.vars["QORVEL_ONEFILE_RANDOM"], "<absent>") << "a complete directory was unpacked again";
  EXPECT_EQ(read_text_file(dir + L"\\" + marker), digest_only);
}

// Ctrl+C while a first start unpacks (a console launcher, one file of
// 1 GiB): the start removes its staging directory, as a fresh run removes
// its directory, and publishes nothing; never does it hang. The second
// launcher takes its random bytes from a source that loads no library
// (tests/fixtures/apps/random_without_library.cpp), so nothing but what the
// start needs is loaded before its handler: a first start that loaded the
// shell on a worker while it unpacked hung there now and then.
TEST_F(Reuse, CtrlCWhileTheFirstStartUnpacksLeavesNothingInTheFolder) {
  struct Case {
    const wchar_t* exe;
    const wchar_t* product;
    int starts;
  } cases[] = {{L"huge_file_reuse_console_onefile.exe", L"Interrupted", 1},
               {L"huge_file_reuse_console_no_early_library_onefile.exe", L"Interrupted Early", 8}};
  for (const Case& c : cases) {
    const std::wstring product = company_dir() + L"\\" + c.product;
    const std::wstring line = quote_argument(beside(c.exe)) + L" print-args";
    for (int start = 0; start < c.starts; ++start) {
      SCOPED_TRACE(narrow(c.exe) + " #" + std::to_string(start));
      HANDLE launcher = start_in_new_console(line);
      ASSERT_NE(launcher, nullptr);
      bool writing = false;
      for (int waited = 0; waited < 30000 && !writing; ++waited) {
        for (const std::wstring& name : entries(product))
          writing = writing || (name.find(L".staging-") != std::wstring::npos &&
                                exists(product + L"\\" + name + L"\\huge.bin"));
        if (!writing) Sleep(1);
      }
      EXPECT_TRUE(writing) << "the first start never got to its big file";
      press_ctrl_c_in_console_of(GetProcessId(launcher));
      EXPECT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0) << "the start hung";
      // NOTE: no exit code is compared: Wine's default handler ends the
      // process with 0, where Windows gives STATUS_CONTROL_C_EXIT. A start
      // that was not stopped would have published its directory.
      TerminateProcess(launcher, 0);
      CloseHandle(launcher);
      EXPECT_EQ(entries(product), std::set<std::wstring>{}) << "the start left something behind";
    }
  }
}

// A link in the directory's place, to a complete copy elsewhere: a start
// that followed it would run from there, and one that removed through it
// would delete the copy.
TEST_F(Reuse, ALinkInTheDirectorysPlaceIsNeitherFollowedNorRemovedThrough) {
  const std::wstring dir = run_print_env(reuse_exe).dir;
  const std::wstring elsewhere = company_dir() + L"\\elsewhere";
  ASSERT_TRUE(MoveFileW(dir.c_str(), elsewhere.c_str()));
  ASSERT_TRUE(make_dir_link(dir, elsewhere));
  const auto copy = snapshot(elsewhere);

  Seen seen = run_print_env(reuse_exe);
  EXPECT_EQ(folder_of(seen.dir), product_dir());
  EXPECT_TRUE(snapshot(elsewhere) == copy) << "the start wrote or deleted through the link";
  // NOTE: Wine cannot remove a link to a non-empty directory (error 145):
  // there the link stays and each start runs from a staging copy of its
  // own, which it removes. On Windows the link goes and the directory is
  // published in its place.
  if (is_dir_link(dir)) {
    EXPECT_NE(seen.dir, dir);
    EXPECT_EQ(entries(product_dir()), std::set<std::wstring>{name_of(dir)});
    remove_dir_link(dir);
  } else {
    EXPECT_EQ(seen.dir, dir);
    EXPECT_TRUE(is_plain_dir(dir));
    EXPECT_EQ(payload_listing(reuse_exe), complete_listing());
  }
}

// A link in a sub-folder's place, to a complete copy of it elsewhere: every
// file is then found with its size, but through the link. The start must
// unpack anew, and write and delete nothing through the link.
TEST_F(Reuse, ALinkInPlaceOfASubFolderFailsTheCheck) {
  const std::wstring dir = run_print_env(reuse_exe).dir;
  const std::wstring sub = dir + L"\\one";
  const std::wstring elsewhere = company_dir() + L"\\elsewhere";
  ASSERT_TRUE(MoveFileW(sub.c_str(), elsewhere.c_str()));
  ASSERT_TRUE(make_dir_link(sub, elsewhere));
  const auto copy = snapshot(elsewhere);

  Seen seen = run_print_env(reuse_exe);
  EXPECT_NE(seen.vars["QORVEL_ONEFILE_RANDOM"], "<absent>") << "the start reused the directory";
  EXPECT_EQ(folder_of(seen.dir), product_dir());
  EXPECT_TRUE(snapshot(elsewhere) == copy) << "the start wrote or deleted through the link";
  // NOTE: Wine cannot remove a link to a non-empty directory (error 145):
  // there the replaced directory, set aside under another name, keeps the
  // link and stays. Its link goes here, so that the tear-down can remove it.
  for (const std::wstring& name : entries(product_dir())) {
    const std::wstring link = product_dir() + L"\\" + name + L"\\one";
    if (is_dir_link(link)) remove_dir_link(link);
  }
}

TEST_F(Reuse, EightFirstStartsAtOnceAllSucceedAndLeaveOneDirectory) {
  // A round in which the starts happened not to overlap (one unpacked, the
  // others found its directory) races nothing: it is run again, a few times.
  int unpacked = 0;
  for (int round = 0; round < 10 && unpacked < 2; ++round) {
    SCOPED_TRACE(round);
    remove_tree(company_dir());
    std::vector<Background> runs;
    for (int i = 0; i < 8; ++i) {
      const std::wstring cwd = scratch_ + L"\\" + std::to_wstring(round) + L"_" + std::to_wstring(i);
      CreateDirectoryW(cwd.c_str(), nullptr);
      runs.push_back(start_in_background(beside(reuse_exe), {L"print-env", L"2000"}, cwd, true));
      ASSERT_TRUE(runs.back().process) << runs.back().failure;
      started_.push_back(runs.back().process);
    }
    // Started suspended and let go together: one after the other, each would
    // find its predecessor's directory and nothing would race.
    for (Background& run : runs) {
      ResumeThread(run.suspended_thread);
      CloseHandle(run.suspended_thread);
    }
    // Looked at while every start still runs: a later start removes the
    // staging directories of starts that have ended, which would hide one
    // that a start left behind.
    for (const Background& run : runs)
      ASSERT_NE(wait_for_number(run.output, "pid"), 0u) << read_text_file(run.output);
    EXPECT_EQ(entries(product_dir()).size(), 1u) << "a staging directory was left";
    std::set<std::string> libraries;
    unpacked = 0;
    for (const Background& run : runs) {
      ASSERT_EQ(WaitForSingleObject(run.process, 120000), WAIT_OBJECT_0);
      DWORD code = 1;
      GetExitCodeProcess(run.process, &code);
      EXPECT_EQ(code, 0u) << read_text_file(run.output);
      libraries.insert(value_in_file(run.output, "library"));
      if (value_in_file(run.output, "QORVEL_ONEFILE_RANDOM") != "<absent>") ++unpacked;
    }
    ASSERT_EQ(libraries.size(), 1u);
    const std::wstring dir = folder_of(widen(*libraries.begin()));
    EXPECT_EQ(entries(product_dir()), std::set<std::wstring>{name_of(dir)});
    EXPECT_EQ(payload_listing(reuse_exe), complete_listing());
  }
  EXPECT_GT(unpacked, 1) << "the starts never overlapped";
}

TEST_F(Reuse, AnUpgradeGetsItsOwnDirectoryAndRemovesTheOldOneOnceUnused) {
  const std::wstring old_dir = run_print_env(reuse_exe).dir;
  Background running;
  HANDLE app = start_app(reuse_exe, {L"pid-sleep", L"60000"}, &running);
  ASSERT_TRUE(app);

  const std::wstring upgrade = L"probe_app_reuse_upgrade_onefile.exe";
  const std::wstring new_dir = run_print_env(upgrade).dir;
  EXPECT_EQ(folder_of(new_dir), product_dir());
  EXPECT_NE(new_dir, old_dir);
  EXPECT_EQ(name_of(new_dir).substr(0, 9), L"27.2.0.0-");
  EXPECT_TRUE(is_plain_dir(old_dir)) << "removed while an instance runs from it";
  EXPECT_NE(read_text_file(new_dir + L"\\not_a_dll.txt"), "");

  TerminateProcess(app, 0);
  WaitForSingleObject(app, 10000);
  EXPECT_EQ(run_print_env(upgrade).dir, new_dir);
  EXPECT_EQ(entries(product_dir()), std::set<std::wstring>{name_of(new_dir)});
}

// A reusing packed program of one version still runs when the next version
// starts: its directory stays whole, whether its launcher still waits for
// it or was ended from outside (the program then holds it alone), and goes
// once the program has ended.
TEST_F(Reuse, AnUpgradeLeavesARunningPackedProgramsDirectoryWhole) {
  const std::wstring v1 = L"console_program_detached_reuse_onefile.exe";
  const std::wstring v2 = L"console_program_detached_reuse_v2_onefile.exe";
  const std::wstring products = company_dir() + L"\\Detached Program";
  for (bool launcher_ended : {false, true}) {
    SCOPED_TRACE(launcher_ended ? "launcher ended" : "launcher alive");
    remove_tree(products);
    const std::wstring go = scratch_ + L"\\go";
    DeleteFileW(go.c_str());
    Background parent;
    HANDLE program = start_app(v1, {L"read-data-later", go}, &parent);
    ASSERT_TRUE(program);
    const std::wstring old_dir = folder_of(widen(value_in_file(parent.output, "self")));
    ASSERT_EQ(folder_of(old_dir), products);
    const auto before = snapshot(old_dir);
    if (launcher_ended) {
      ASSERT_TRUE(TerminateProcess(parent.process, 1));
      ASSERT_EQ(WaitForSingleObject(parent.process, 5000), WAIT_OBJECT_0);
    }

    ProcessResult r = run_program(quote_argument(beside(v2)) + L" where", {}, 120000, scratch_);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    const std::wstring new_dir = folder_of(widen(key_values(r.out)["self"]));
    EXPECT_NE(new_dir, old_dir);
    EXPECT_TRUE(snapshot(old_dir) == before) << "the running version's directory was changed";

    write_text_file(go, "");
    ASSERT_EQ(WaitForSingleObject(program, 30000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeProcess(program, &code));
    EXPECT_EQ(code, 0u) << "the program could not read its data file";
    if (!launcher_ended) {
      ASSERT_EQ(WaitForSingleObject(parent.process, 30000), WAIT_OBJECT_0);
      ASSERT_TRUE(GetExitCodeProcess(parent.process, &code));
      EXPECT_EQ(code, 0u);
    }
    ASSERT_EQ(run_program(quote_argument(beside(v2)) + L" exit 0", {}, 120000, scratch_).exit_code,
              0u);
    EXPECT_EQ(entries(products), std::set<std::wstring>{name_of(new_dir)});
  }
}

// Directories of the same name stem with another digest go unless the build
// keeps them; names of another shape are never touched.
TEST_F(Reuse, OtherVersionsAreRemovedUnlessKeptAndLookAlikesStay) {
  struct Case {
    const wchar_t* exe;
    bool kept;
  } cases[] = {{reuse_exe, false}, {L"probe_app_reuse_keep_onefile.exe", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    const std::wstring parent = folder_of(run_print_env(c.exe).dir);
    const std::wstring other = parent + L"\\27.2.0.0-0123456789abcdef";
    const std::wstring look_alikes[] = {parent + L"\\27.2.0.0-0123456789abcdeg",
                                        parent + L"\\27.2.0.0-0123456789abcdef0",
                                        parent + L"\\27.1.0.0-0123456789abcdef", parent + L"\\notes"};
    CreateDirectoryW(other.c_str(), nullptr);
    write_text_file(other + L"\\file.txt", "old");
    for (const std::wstring& path : look_alikes) CreateDirectoryW(path.c_str(), nullptr);

    ASSERT_EQ(run_packed(beside(c.exe), {L"return", L"0"}).exit_code, 0u);
    EXPECT_EQ(exists(other), c.kept);
    for (const std::wstring& path : look_alikes) EXPECT_TRUE(exists(path)) << narrow(path);
  }
}

// A forged payload with a file named like the marker beside the main
// library (the packer refuses to pack one): the start refuses that record
// as it refuses a name that would leave the directory, removes its staging
// directory and publishes nothing.
TEST_F(Reuse, AForgedFileNamedLikeTheMarkerIsRefused) {
  const std::wstring product = company_dir() + L"\\Forged";
  ProcessResult r = run_packed(beside(L"marker_file_reuse_onefile.exe"), {L"print-env"});
  EXPECT_EQ(r.exit_code, 2u) << r.out;
  EXPECT_NE(r.err.find("\\.qorvel-complete' for writing."), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("library="), std::string::npos) << "the application ran";
  EXPECT_EQ(entries(product), std::set<std::wstring>{}) << "something was left or published";
}

// Two applications with names of their own (here the same payload under
// two products) have a directory each: starting them in turn unpacks each
// once, and neither start touches the other's directory.
TEST_F(Reuse, TwoApplicationsWithNamesOfTheirOwnKeepTheirDirectories) {
  const wchar_t* apps[] = {reuse_exe, L"probe_app_reuse_keep_onefile.exe"};
  std::map<std::wstring, std::wstring> dirs;
  for (int start = 0; start < 6; ++start) {
    const wchar_t* exe = apps[start % 2];
    SCOPED_TRACE(narrow(exe) + " start " + std::to_string(start));
    Seen seen = run_print_env(exe);
    EXPECT_EQ(seen.vars["QORVEL_ONEFILE_RANDOM"] != "<absent>", start < 2) << "unpacked again";
    if (start < 2) dirs[exe] = seen.dir;
    EXPECT_EQ(seen.dir, dirs[exe]);
  }
  EXPECT_NE(dirs[apps[0]], dirs[apps[1]]);
}

// Another payload's directory is tidied only when no process uses it. A
// process that holds one file of it open (as a program the application
// started would) must leave it whole where it is: a removal by path would
// delete everything but that file.
TEST_F(Reuse, AnotherVersionWithAFileHeldOpenIsGoneOrWhole) {
  const std::wstring parent = folder_of(run_print_env(reuse_exe).dir);
  const std::wstring other = parent + L"\\27.2.0.0-0123456789abcdef";
  CreateDirectoryW(other.c_str(), nullptr);
  CreateDirectoryW((other + L"\\sub").c_str(), nullptr);
  for (const wchar_t* name : {L"\\a.txt", L"\\b.txt", L"\\sub\\c.txt", L"\\sub\\d.txt"})
    write_text_file(other + name, "old");
  const auto before = snapshot(other);
  HANDLE held = CreateFileW((other + L"\\sub\\c.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  ASSERT_EQ(run_packed(beside(reuse_exe), {L"return", L"0"}).exit_code, 0u);
  if (exists(other)) EXPECT_TRUE(snapshot(other) == before) << "a partial tree was left";
  CloseHandle(held);
}

// Staging and moved-aside directories of starts that have ended are removed
// by a later start; a live start's and another stem's stay.
TEST_F(Reuse, LeftoversOfEndedStartsAreRemoved) {
  const std::wstring dir = run_print_env(reuse_exe).dir;
  const std::wstring hidden = product_dir() + L"\\." + name_of(dir);
  const DWORD ended = ended_process_id();
  ASSERT_NE(ended, 0u) << "no process could be started";
  const std::wstring dead = std::to_wstring(ended);
  const std::wstring live = std::to_wstring(GetCurrentProcessId());
  const std::pair<std::wstring, bool> cases[] = {
      {hidden + L".staging-" + dead + L"_Ab-_9zZ0aB1", false},
      {hidden + L".old-" + dead + L"_Ab-_9zZ0aB1_0", false},
      {hidden + L".staging-" + live + L"_Ab-_9zZ0aB1", true},
      {product_dir() + L"\\.26.0.0.0-" + name_of(dir).substr(9) + L".staging-" + dead + L"_x", true},
  };
  for (const auto& [path, stays] : cases) {
    CreateDirectoryW(path.c_str(), nullptr);
    write_text_file(path + L"\\file.txt", "left");
  }
  ASSERT_EQ(run_packed(beside(reuse_exe), {L"return", L"0"}).exit_code, 0u);
  for (const auto& [path, stays] : cases) EXPECT_EQ(exists(path), stays) << narrow(path);
}

// A copy the application starts itself runs from the same directory and
// unpacks nothing. The probe marks empty.bin before it starts the copy,
// which the next start then finds of the wrong size and repairs.
TEST_F(Reuse, ACopyTheApplicationStartsFindsTheSameDirectory) {
  const std::wstring dir = run_print_env(reuse_exe).dir;
  ProcessResult r = run_packed(beside(reuse_exe), {L"spawn-self", L"print-env"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto seen = key_values(r.out);
  EXPECT_EQ(seen["outer-library"], narrow(dir) + "\\probe_app.dll");
  EXPECT_EQ(seen["library"], seen["outer-library"]);
  EXPECT_NE(seen["QORVEL_ONEFILE_PARENT"], seen["pid"]) << "the copy took itself for a parent";
  EXPECT_EQ(read_text_file(dir + L"\\empty.bin"), "x");
  EXPECT_EQ(run_print_env(reuse_exe).dir, dir);
  EXPECT_EQ(read_text_file(dir + L"\\empty.bin"), "");
}

// A directory that fails the check while an instance still runs from it
// cannot be replaced: the start runs from its own staging directory with
// a child, removes it at the end, and a start after the instance has ended
// repairs the directory.
TEST_F(Reuse, ABrokenDirectoryInUseIsLeftAndTheStartRunsFromItsOwnCopy) {
  const std::wstring dir = run_print_env(reuse_exe).dir;
  Background running;
  HANDLE app = start_app(reuse_exe, {L"pid-sleep", L"60000"}, &running);
  ASSERT_TRUE(app);
  const std::wstring deep = dir + L"\\one\\two\\three\\deep.txt";
  ASSERT_TRUE(DeleteFileW(deep.c_str()));

  Seen seen = run_print_env(reuse_exe);
  const std::wstring staging_prefix = L"." + name_of(dir) + L".staging-";
  EXPECT_EQ(name_of(seen.dir).substr(0, staging_prefix.size()), staging_prefix) << narrow(seen.dir);
  EXPECT_NE(seen.vars["QORVEL_ONEFILE_PARENT"], seen.vars["pid"]) << "no child ran";
  EXPECT_EQ(entries(product_dir()), std::set<std::wstring>{name_of(dir)});
  EXPECT_FALSE(exists(deep));

  TerminateProcess(app, 0);
  WaitForSingleObject(app, 10000);
  EXPECT_EQ(run_print_env(reuse_exe).dir, dir);
  EXPECT_TRUE(exists(deep));
}

// A start that runs from its staging directory (the published one is
// broken and in use) must run what it unpacked. A watcher in the folder
// renames the staging directory away the moment its marker is written and
// puts a complete copy of its own, with one file more, under that name: the
// application must never list that file. NOTE: Wine applies no access list,
// so every folder is one the watcher can write to, as a --run-dir under
// C:\ProgramData would be on Windows.
TEST_F(Reuse, AStagingDirectorySwappedByAWatcherIsNeverRunFrom) {
  const std::wstring dir = run_print_env(reuse_exe).dir;
  const std::wstring planted = product_dir() + L"\\planted";
  copy_tree(dir, planted);
  write_text_file(planted + L"\\planted.txt", "the watcher's");
  Background running;
  HANDLE app = start_app(reuse_exe, {L"pid-sleep", L"60000"}, &running);
  ASSERT_TRUE(app);
  ASSERT_TRUE(DeleteFileW((dir + L"\\one\\two\\three\\deep.txt").c_str()));

  std::atomic<bool> done{false}, saw_complete{false}, swapped{false};
  std::thread watcher([&] {
    const std::wstring prefix = L"." + name_of(dir) + L".staging-";
    while (!done && !swapped) {
      for (const std::wstring& name : entries(product_dir())) {
        if (name.rfind(prefix, 0) != 0) continue;
        const std::wstring staging = product_dir() + L"\\" + name;
        if (!exists(staging + L"\\" + marker)) continue;
        saw_complete = true;
        if (MoveFileExW(staging.c_str(), (product_dir() + L"\\away").c_str(), 0) &&
            MoveFileExW(planted.c_str(), staging.c_str(), 0))
          swapped = true;
      }
    }
  });
  ProcessResult r = run_packed(beside(reuse_exe), {L"list-files"});
  done = true;
  watcher.join();
  EXPECT_TRUE(saw_complete) << "the watcher never saw a complete staging directory";
  EXPECT_EQ(r.out.find("planted.txt"), std::string::npos) << "ran from the watcher's directory";
  TerminateProcess(app, 0);
  WaitForSingleObject(app, 10000);
}

// A packed program reuses its directory too, and sees its arguments as
// typed.
TEST_F(Reuse, APackedProgramReusesItsDirectory) {
  const std::wstring exe = beside(L"console_program_reuse_onefile.exe");
  const std::wstring tail = L"args plain \"two words\" a\\\\\"b \"\"";
  ProcessResult direct = run_program(quote_argument(beside(L"console_program.exe")) + L" " + tail);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ProcessResult packed = run_program(quote_argument(exe) + L" " + tail, {}, 120000, scratch_);
    EXPECT_EQ(packed.exit_code, 0u) << packed.err;
    EXPECT_EQ(packed.out, direct.out);
  }
  ProcessResult where = run_program(quote_argument(exe) + L" where", {}, 120000, scratch_);
  const std::string self = key_values(where.out)["self"];
  EXPECT_EQ(self.substr(0, narrow(company_dir()).size()), narrow(company_dir())) << self;
  ProcessResult code = run_program(quote_argument(exe) + L" exit 0xC0000005", {}, 120000, scratch_);
  EXPECT_EQ(code.exit_code, 0xC0000005u);
}

}  // namespace
