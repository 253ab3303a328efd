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

}  // namespace
