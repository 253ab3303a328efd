// What a build adds to the application's start (--arg, --env, --cwd), as
// the application sees it: stored arguments expanded and quoted before the
// user's own, variables set, overridden and removed, and each working
// directory.
#include <gtest/gtest.h>
#include <windows.h>
#include "e2e_support.h"

namespace {

// As the console program prints an argument: printable ASCII but the
// backslash as it is, every other unit as \uXXXX.
std::string escaped(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != L'\\') {
      out += static_cast<char>(unit);
    } else {
      char code[8];
      snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(unit));
      out += code;
    }
  }
  return out;
}

std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// The stored arguments are "a b", say "hi", {RUN_DIR}, {LAUNCHER},
// {Launcher_Dir}\x and {run_dir}\ (tests/fixtures/CMakeLists.txt); the
// user's own follow as typed.
void expect_stored_arguments(const std::wstring& exe, const std::wstring& run_dir_prefix) {
  const std::wstring typed = L"\"user arg\" tail\\ \"q\\\"uote\"";
  ProcessResult r = run_program(quote_argument(exe) + L" " + typed, {}, 120000, scratch_dir());
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  const std::vector<std::string> seen = lines(r.out);
  ASSERT_EQ(seen.size(), 9u) << r.out;
  // The run directory as the program's argument shows it: this run's own.
  const std::string run_dir = seen[2].substr(1, seen[2].size() - 2);
  EXPECT_EQ(run_dir.rfind(escaped(run_dir_prefix), 0), 0u) << run_dir;
  const std::vector<std::string> expected = {
      "<a b>",
      "<say \"hi\">",
      "<" + run_dir + ">",
      "<" + escaped(exe) + ">",
      "<" + escaped(folder_of(exe) + L"\\x") + ">",
      "<" + run_dir + escaped(L"\\") + ">",
      "<user arg>",
      "<" + escaped(L"tail\\") + ">",
      "<q\"uote>",
  };
  EXPECT_EQ(seen, expected);
}

TEST(AppCommand, StoredArgumentsComeExpandedBeforeTheUsersOwn) {
  // The run directory's name has a blank, so {RUN_DIR} must be quoted, and
  // {run_dir}\ quoted with its backslash doubled.
  auto before = run_dirs();
  expect_stored_arguments(beside(L"console_program_stored_onefile.exe"),
                          temp_dir() + L"\\stored run_");
  // The fresh run's directory is gone again.
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((temp_dir() + L"\\stored run_*").c_str(), &entry);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << narrow(entry.cFileName);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  EXPECT_EQ(run_dirs(), before);
}

TEST(AppCommand, StoredArgumentsNameTheReusedDirectory) {
  const std::wstring product = local_app_data() + L"\\Qorvel Reuse E2E\\Stored Arguments";
  // The first start unpacks, the second runs from what it finds.
  for (int start = 0; start < 2; ++start)
    expect_stored_arguments(beside(L"console_program_stored_reuse_onefile.exe"),
                            product + L"\\27.2.0.0-");
  remove_tree(product);
}

TEST(AppCommand, MainLibraryGetsStoredArgumentsRightAfterArgumentZero) {
  ProcessResult r = run_packed(beside(L"probe_app_stored_onefile.exe"), {L"u v", L""});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto seen = key_values(r.out);
  EXPECT_EQ(seen["argc"], "6");
  EXPECT_EQ(seen["argv[1]"], "<print-args>");
  EXPECT_EQ(seen["argv[2]"], "<a b>");
  // The probe doubles backslashes: the run directory and one more.
  std::string temp;
  for (char c : narrow(temp_dir() + L"\\onefile_"))
    temp += c == '\\' ? std::string(2, c) : std::string(1, c);
  const std::string run_dir = seen["argv[3]"];
  EXPECT_EQ(run_dir.rfind("<" + temp, 0), 0u) << run_dir;
  // One backslash after the directory's name, which ends in its random part.
  EXPECT_TRUE(run_dir.ends_with("\\\\>") && !run_dir.ends_with("\\\\\\\\>")) << run_dir;
  EXPECT_EQ(seen["argv[4]"], "<u v>");
  EXPECT_EQ(seen["argv[5]"], "<>");
}

// Each build stores STORED_SET={RUN_DIR}\data {PRODUCT}, STORED_OVERRIDE=
// stored and STORED_REMOVED= and one working directory; the program lies in
// bin\ of the package.
TEST(AppCommand, VariablesAndWorkingDirectoryAsStored) {
  const EnvChanges user = {{L"STORED_OVERRIDE", L"user's"}, {L"STORED_REMOVED", L"present"}};
  struct Case {
    const wchar_t* exe;
    std::string (*expected_cwd)(const std::string& run_dir, const std::string& exe_dir);
  };
  const Case cases[] = {
      {L"console_program_cwd_run-dir_onefile.exe",
       [](const std::string& run_dir, const std::string&) { return run_dir; }},
      {L"console_program_cwd_program-dir_onefile.exe",
       [](const std::string& run_dir, const std::string&) { return run_dir + "\\bin"; }},
      {L"console_program_cwd_launcher-dir_onefile.exe",
       [](const std::string&, const std::string& exe_dir) { return exe_dir; }},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_packed(beside(c.exe), {}, user);
    ASSERT_EQ(r.exit_code, 0u) << narrow(c.exe) << r.err;
    auto seen = key_values(r.out);
    const std::string self = seen["self"];
    ASSERT_TRUE(self.ends_with("\\bin\\console_program.exe")) << self;
    const std::string run_dir = self.substr(0, self.size() - 24);
    EXPECT_EQ(seen["STORED_SET"], run_dir + "\\data Marrowfield Lanternkeep") << narrow(c.exe);
    EXPECT_EQ(seen["STORED_OVERRIDE"], "stored") << narrow(c.exe);
    EXPECT_EQ(seen["STORED_REMOVED"], "<absent>") << narrow(c.exe);
    EXPECT_EQ(seen["cwd"], c.expected_cwd(run_dir, narrow(program_dir()))) << narrow(c.exe);
    // The launcher's own variables are untouched.
    EXPECT_EQ(seen["QORVEL_ORIGINAL_ARGV0"], narrow(beside(c.exe)));
  }
}

// The launchers that store --arg {TEMP} and --env TMP=C:\stored,
// TEMP=C:\stored and SEEN={TEMP} (tests/fixtures/CMakeLists.txt), in the
// four modes, with the folder a reused one keeps its directory in ("" for
// a fresh run, which unpacks below texts_run_parent()).
struct TextsLauncher {
  const wchar_t* exe;
  const wchar_t* product;
};
const TextsLauncher texts_launchers[] = {
    {L"probe_app_texts_onefile.exe", L""},
    {L"probe_app_texts_reuse_onefile.exe", L"Stored Texts"},
    {L"console_program_texts_onefile.exe", L""},
    {L"console_program_texts_reuse_onefile.exe", L"Stored Texts Program"},
};

std::wstring texts_run_parent() { return local_app_data() + L"\\Qorvel Texts E2E"; }
std::wstring reuse_product_dir(const wchar_t* product) {
  return local_app_data() + L"\\Qorvel Reuse E2E\\" + product;
}

// {TEMP} gives the launcher's temporary folder in the argument and in SEEN
// alike, although the application gets TMP and TEMP as stored: no text is
// expanded after a stored variable has been set. A reused launcher's first
// start unpacks, its second runs from what it finds.
TEST(AppCommand, StoredTextsAreExpandedBeforeAnyStoredVariableIsSet) {
  const std::string temp = narrow(temp_dir());
  for (const TextsLauncher& launcher : texts_launchers) {
    const bool reused = *launcher.product;
    if (reused) remove_tree(reuse_product_dir(launcher.product));
    for (int start = 0; start < (reused ? 2 : 1); ++start) {
      ProcessResult r = run_packed(beside(launcher.exe), {});
      ASSERT_EQ(r.exit_code, 0u) << narrow(launcher.exe) << r.out << r.err;
      auto seen = key_values(r.out);
      EXPECT_EQ(seen["arg"], temp) << narrow(launcher.exe) << " start " << start;
      EXPECT_EQ(seen["SEEN"], temp) << narrow(launcher.exe) << " start " << start;
      EXPECT_EQ(seen["TMP"], "C:\\stored") << narrow(launcher.exe) << " start " << start;
    }
    if (reused) remove_tree(reuse_product_dir(launcher.product));
  }
  remove_tree(texts_run_parent());
}

// A stored text that cannot be expanded at run time (here {TEMP}, with a
// temporary folder too long to read) is reported and ends the start with
// exit code 2 after the clean-up: a fresh run's directory is removed, a
// reused start leaves its published directory and nothing beside it. The
// fresh runs unpack outside the temporary folder, so only the stored texts
// meet it; the last launcher has {TEMP} in a variable alone, which a fresh
// main library's child expands.
TEST(AppCommand, AStoredTextThatCannotBeExpandedEndsTheStartWithItsCleanUp) {
  const std::wstring long_temp = temp_dir().substr(0, 2) + L"\\" + std::wstring(4100, L'a');
  const EnvChanges env = {{L"TMP", long_temp}, {L"TEMP", long_temp}};
  std::vector<TextsLauncher> launchers(std::begin(texts_launchers), std::end(texts_launchers));
  launchers.push_back({L"probe_app_texts_variable_onefile.exe", L""});
  remove_tree(texts_run_parent());
  for (const TextsLauncher& launcher : launchers) {
    const bool reused = *launcher.product;
    if (reused) remove_tree(reuse_product_dir(launcher.product));
    ProcessResult r = run_packed(beside(launcher.exe), {}, env);
    EXPECT_EQ(r.exit_code, 2u) << narrow(launcher.exe);
    EXPECT_EQ(r.out, "") << narrow(launcher.exe);
    EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}'.\n") << narrow(launcher.exe);
    if (reused) {
      const std::set<std::wstring> left = entries(reuse_product_dir(launcher.product));
      EXPECT_EQ(left.size(), 1u) << narrow(launcher.exe);
      for (const std::wstring& name : left)
        EXPECT_TRUE(name.starts_with(L"27.2.0.0-")) << narrow(launcher.exe) << narrow(name);
      remove_tree(reuse_product_dir(launcher.product));
    } else {
      for (const std::wstring& name : entries(texts_run_parent()))
        ADD_FAILURE() << narrow(launcher.exe) << " left " << narrow(name);
      remove_tree(texts_run_parent());
    }
  }
}

// The application's start-up code (the probe's DllMain) sees the directory
// and argument-0 variables the launcher publishes, as run_code does: in a
// fresh run's child and in a reused start that runs the main library in
// its own process, first start and later.
TEST(AppCommand, TheMainLibrarysStartUpCodeSeesThePublishedVariables) {
  const std::wstring reuse_dir = reuse_product_dir(L"Marrowfield Lanternkeep");
  remove_tree(reuse_dir);
  const std::pair<const wchar_t*, int> launchers[] = {{L"probe_app_onefile.exe", 1},
                                                      {L"probe_app_reuse_onefile.exe", 2}};
  for (const auto& [exe, starts] : launchers) {
    for (int start = 0; start < starts; ++start) {
      ProcessResult r = run_packed(beside(exe), {L"load-env"});
      ASSERT_EQ(r.exit_code, 0u) << narrow(exe) << r.err;
      auto seen = key_values(r.out);
      EXPECT_EQ(seen["QORVEL_ORIGINAL_ARGV0"], narrow(beside(exe))) << narrow(exe);
      for (const std::string name : {"QORVEL_ONEFILE_DIRECTORY", "QORVEL_ORIGINAL_ARGV0"})
        EXPECT_EQ(seen["at load " + name], seen[name]) << narrow(exe) << " start " << start;
    }
  }
  remove_tree(reuse_dir);
}

}  // namespace
