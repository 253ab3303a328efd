// The support trace (QORVEL_TRACE): each process of a start writes its steps
// in order, with times that never go back, to a file or to standard error;
// a failing start's trace ends with the line its user sees; unset, nothing
// is written, and a file that cannot be opened stops nothing.
#include <gtest/gtest.h>
#include <windows.h>
#include <regex>
#include "e2e_support.h"

namespace {

struct TraceLine {
  unsigned long pid;
  unsigned long long us;
  std::string step;
  std::string detail;
};

// The trace's lines in `text`; other lines (the user's own output on
// standard error) are left out, or with `all_traced` counted as failures.
std::vector<TraceLine> parse_trace(const std::string& text, bool all_traced) {
  static const std::regex shape(R"(^\[(\d+) \+(\d+)\.(\d{3}) ms\] ([a-z_]+)(?:: (.*))?$)");
  std::vector<TraceLine> parsed;
  for (const std::string& line : lines(text)) {
    std::smatch m;
    if (!std::regex_match(line, m, shape)) {
      if (all_traced) ADD_FAILURE() << "not a trace line: " << line;
      continue;
    }
    parsed.push_back({std::stoul(m[1]), std::stoull(m[2]) * 1000 + std::stoull(m[3]), m[4],
                      m[5]});
  }
  return parsed;
}

// The lines of one process, in the order they were written.
std::vector<TraceLine> of_process(const std::vector<TraceLine>& trace, unsigned long pid) {
  std::vector<TraceLine> own;
  for (const TraceLine& line : trace)
    if (line.pid == pid) own.push_back(line);
  return own;
}

std::string steps_text(const std::vector<TraceLine>& trace) {
  std::string text;
  for (const TraceLine& line : trace) text += line.step + " ";
  return text;
}

// `expected` among the steps in this order, others allowed between them.
void expect_steps_in_order(const std::vector<TraceLine>& trace,
                           const std::vector<std::string>& expected) {
  size_t next = 0;
  for (const TraceLine& line : trace)
    if (next < expected.size() && line.step == expected[next]) ++next;
  EXPECT_EQ(next, expected.size())
      << "missing or out of order: " << (next < expected.size() ? expected[next] : "")
      << "\nsteps: " << steps_text(trace);
}

void expect_times_never_go_back(const std::vector<TraceLine>& trace) {
  for (size_t i = 1; i < trace.size(); ++i)
    EXPECT_LE(trace[i - 1].us, trace[i].us) << trace[i - 1].step << " then " << trace[i].step;
}

const TraceLine* find_step(const std::vector<TraceLine>& trace, const std::string& step) {
  for (const TraceLine& line : trace)
    if (line.step == step) return &line;
  return nullptr;
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    DeleteFileW(file_.c_str());
    remove_tree(local_app_data() + L"\\Qorvel Reuse E2E\\Marrowfield Lanternkeep");
  }
  // Runs `exe` with the trace going to the file; its lines and the
  // process id of the start itself (the first to write).
  std::vector<TraceLine> run_traced(const std::wstring& exe, const std::vector<std::wstring>& args,
                                    ProcessResult* result = nullptr) {
    ProcessResult r = run_packed(beside(exe), args, {{L"QORVEL_TRACE", file_}});
    if (result) *result = r;
    return parse_trace(read_text_file(file_), true);
  }
  const std::wstring file_ = scratch_dir() + L"\\qorvel_trace_test.txt";
};

TEST_F(Trace, EachStartWritesItsStepsInOrderWithTimesThatNeverGoBack) {
  // A fresh DLL run (parent and child), a fresh packed program, and a
  // reusing start twice: the first unpacks, the second finds the directory.
  struct Case {
    const wchar_t* exe;
    const wchar_t* command;
    const char* returned;                  // the step with the application's exit code
    std::vector<std::string> start_steps;  // of the launcher's own process
    std::vector<std::string> child_steps;  // of a fresh DLL run's child
  };
  const Case cases[] = {
      {L"probe_app_onefile.exe", L"print-args", "child_returned",
       {"entered", "template_expanded", "run_dir_made", "files_written", "child_started",
        "sweep", "child_returned", "run_dir_removed"},
       {"entered", "template_expanded", "run_dir_found", "main_library", "run_code_returned"}},
      {L"console_program_onefile.exe", L"args", "program_returned",
       {"entered", "template_expanded", "run_dir_made", "files_written", "program_started",
        "sweep", "program_returned", "run_dir_removed"},
       {}},
      {L"probe_app_reuse_onefile.exe", L"print-args", "run_code_returned",
       {"entered", "run_dir_checked", "run_dir_made", "files_written", "main_library",
        "run_code_returned"},
       {}},
      {L"probe_app_reuse_onefile.exe", L"print-args", "run_code_returned",
       {"entered", "dir_held", "run_dir_checked", "main_library", "run_code_returned"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.exe));
    DeleteFileW(file_.c_str());
    ProcessResult r;
    const std::vector<TraceLine> trace = run_traced(c.exe, {c.command}, &r);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    ASSERT_FALSE(trace.empty());
    const std::vector<TraceLine> start = of_process(trace, trace[0].pid);
    expect_steps_in_order(start, c.start_steps);
    expect_times_never_go_back(start);
    // Paths and outcomes, not bare names.
    const TraceLine* made = find_step(start, "run_dir_made");
    const TraceLine* checked = find_step(start, "run_dir_checked");
    if (made) EXPECT_NE(made->detail.find(":\\"), std::string::npos) << made->detail;
    if (checked && !made) EXPECT_NE(checked->detail.find(": complete"), std::string::npos);
    if (checked && made) EXPECT_NE(checked->detail.find(": missing"), std::string::npos);
    const TraceLine* returned = find_step(start, c.returned);
    ASSERT_NE(returned, nullptr);
    EXPECT_EQ(returned->detail, "exit code 0");

    if (c.child_steps.empty()) continue;
    const TraceLine* started = find_step(start, "child_started");
    ASSERT_NE(started, nullptr);
    const unsigned long child_pid = std::stoul(started->detail.substr(started->detail.rfind(' ')));
    const std::vector<TraceLine> child = of_process(trace, child_pid);
    expect_steps_in_order(child, c.child_steps);
    expect_times_never_go_back(child);
    // The child runs from the very directory its parent made.
    const TraceLine* parent_dir = find_step(start, "template_expanded");
    const TraceLine* child_dir = find_step(child, "template_expanded");
    ASSERT_TRUE(parent_dir && child_dir);
    EXPECT_EQ(child_dir->detail, parent_dir->detail);
  }
}

// The report is written before the removal, but the trace's last line is
// the report, after the removal's line: a supporter reads the end first.
TEST_F(Trace, AFailingStartsTraceEndsWithTheLineItsUserSees) {
  for (const wchar_t* exe : {L"bad_checksum_onefile.exe", L"ordered_failure_onefile.exe"}) {
    SCOPED_TRACE(narrow(exe));
    DeleteFileW(file_.c_str());
    ProcessResult r;
    const std::vector<TraceLine> trace = run_traced(exe, {L"print-args"}, &r);
    ASSERT_EQ(r.exit_code, 2u) << r.out << r.err;
    const std::string seen = r.out + r.err;
    ASSERT_EQ(lines(seen).size(), 1u) << seen;
    ASSERT_FALSE(trace.empty());
    const std::vector<TraceLine> start = of_process(trace, trace[0].pid);
    expect_steps_in_order(start, {"entered", "template_expanded", "run_dir_made",
                                  "run_dir_removed", "failed"});
    expect_times_never_go_back(start);
    EXPECT_EQ(start.back().step, "failed");
    EXPECT_EQ(start.back().detail, lines(seen)[0]);
  }
}

// With "1" the lines go to standard error beside the user's own output;
// unset, or naming a file that cannot be opened, nothing is written and
// the start runs as ever.
TEST_F(Trace, WhereTheTraceGoesAndWhenItIsOff) {
  const ProcessResult plain = run_packed(beside(L"probe_app_onefile.exe"), {L"print-args", L"x"});
  ASSERT_EQ(plain.exit_code, 0u) << plain.err;
  EXPECT_EQ(plain.err, "");

  const ProcessResult to_error =
      run_packed(beside(L"probe_app_onefile.exe"), {L"print-args", L"x"}, {{L"QORVEL_TRACE", L"1"}});
  ASSERT_EQ(to_error.exit_code, 0u) << to_error.err;
  EXPECT_EQ(to_error.out, plain.out);
  const std::vector<TraceLine> traced = parse_trace(to_error.err, true);
  ASSERT_FALSE(traced.empty());
  expect_steps_in_order(of_process(traced, traced[0].pid), {"entered", "run_dir_removed"});

  for (const std::wstring& unopenable :
       {scratch_dir() + L"\\no such folder\\trace.txt", scratch_dir()}) {
    SCOPED_TRACE(narrow(unopenable));
    const ProcessResult r = run_packed(beside(L"probe_app_onefile.exe"), {L"print-args", L"x"},
                                       {{L"QORVEL_TRACE", unopenable}});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
