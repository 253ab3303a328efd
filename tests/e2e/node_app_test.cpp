// A real application as people ship it: the Node.js runtime for Windows and
// a command-line tool written in JavaScript with its package tree (ESLint
// and its 98 dependencies, some 1,300 files), packed with --exe node.exe and
// the tool's entry as a stored argument. Packed, fresh and reused, it must
// behave as the same files installed and run directly: output, error
// output, exit codes and standard input.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include "e2e_support.h"

namespace {

// Lints files in the current directory, so that what it prints names them
// alike in every run.
const char* const good_js = "const a = 1;\nconsole.log(a);\n";
const char* const bad_js = "var unused = 1\nlet x = 2;\nif (x == 3) { console.log(\"eq\") }\n";
const char* const broken_js = "function (\n";

struct NodeCase {
  const wchar_t* tail;  // the arguments as typed
  const char* input;    // standard input, or null for none
};

const wchar_t* const rules =
    L"--no-eslintrc --parser-options ecmaVersion:2022 --env node --rule semi:error ";

std::wstring installed(const std::wstring& relative) {
  std::wstring path = L"Z:" + widen(QORVEL_NODE_APP) + L"/" + relative;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// Wine 8 reports an older Windows than Node.js 20 accepts (it exits with 216
// and "Node.js is only supported on Windows 8.1 ... or higher"); Wine reads
// the version per program from this key, by the program's file name, so it
// holds for the installed and for the unpacked node.exe alike. Windows
// itself needs nothing of the kind.
void report_windows_10_to_node() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\node.exe", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const wchar_t version[] = L"win10";
  RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                 sizeof version);
  RegCloseKey(key);
}

ProcessResult run_case(const std::wstring& command, const NodeCase& c) {
  std::wstring input;
  if (c.input) {
    input = scratch_dir() + L"\\node_input.txt";
    write_text_file(input, c.input);
  }
  ProcessResult r = run_program(command + L" " + c.tail, {}, 300000, scratch_dir(), input);
  if (!input.empty()) DeleteFileW(input.c_str());
  return r;
}

TEST(NodeApp, PackedBehavesAsInstalled) {
  const std::wstring fresh = beside(L"node_app_onefile.exe");
  const std::wstring reused = beside(L"node_app_reuse_onefile.exe");
  if (GetFileAttributesW(fresh.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "not fetched: run setup/fetch-node-app.sh";
  report_windows_10_to_node();
  write_text_file(scratch_dir() + L"\\good.js", good_js);
  write_text_file(scratch_dir() + L"\\bad.js", bad_js);
  write_text_file(scratch_dir() + L"\\broken.js", broken_js);
  const std::wstring direct = quote_argument(installed(L"node/node.exe")) + L" " +
                              quote_argument(installed(L"app/node_modules/eslint/bin/eslint.js"));
  const std::wstring more = L"--rule no-unused-vars:error --rule eqeqeq:error --rule no-undef:error ";
  const std::vector<std::wstring> tails = {
      L"--version",
      rules + more + L"good.js",
      rules + more + L"bad.js",
      rules + std::wstring(L"broken.js"),
      rules + std::wstring(L"--rule eqeqeq:error --fix-dry-run --format json bad.js"),
      L"--no-such-option good.js",
      rules + std::wstring(L"--rule \"quotes:[error, double]\" --format unix --stdin "
                           L"--stdin-filename \"with space.js\""),
  };
  const char* const stdin_text = "const s = 'single'\nundefinedThing();\n";
  ProcessResult version = run_case(direct, {L"--version", nullptr});
  EXPECT_EQ(version.out, "v8.57.1\n") << version.err;
  for (size_t i = 0; i < tails.size(); ++i) {
    const NodeCase c = {tails[i].c_str(), i + 1 == tails.size() ? stdin_text : nullptr};
    SCOPED_TRACE(narrow(c.tail));
    ProcessResult expected = run_case(direct, c);
    // The tool ran: 0 for clean files (it then says nothing), 1 for
    // problems, 2 for a bad option.
    EXPECT_LE(expected.exit_code, 2u) << expected.err;
    for (const std::wstring& exe : {fresh, reused, reused}) {
      ProcessResult actual = run_case(quote_argument(exe), c);
      EXPECT_EQ(actual.exit_code, expected.exit_code) << narrow(exe);
      EXPECT_EQ(actual.out, expected.out) << narrow(exe);
      EXPECT_EQ(actual.err, expected.err) << narrow(exe);
    }
  }
  for (const wchar_t* name : {L"good.js", L"bad.js", L"broken.js"})
    DeleteFileW((scratch_dir() + L"\\" + name).c_str());
  remove_tree(local_app_data() + L"\\Qorvel Reuse E2E\\Node App");
}

}  // namespace
