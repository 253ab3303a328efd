// The mutation sweep: makes damaged payloads from a seed, runs a launcher
// with each of them, and counts what the runs ended in. Any outcome the
// oracle does not allow for a case fails the sweep.
//
//   robustness_sweep.exe --launcher L.exe --main sweep_app.dll
//                        [--cases N] [--seed S] [--timeout-ms T] [--keep DIR]
#include <windows.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include "payload_test_support.h"
#include "support/process.h"
#include "sweep_image.h"
#include "sweep_mutations.h"
#include "sweep_oracle.h"
#include "sweep_run.h"

namespace {

// The defaults stand for options left out. launcher and main_library have none, so parse() insists
// on them, while an empty keep means that no payloads are written.
struct Options {
  std::wstring launcher, main_library, keep;
  int cases = 60;
  uint64_t seed = 1;
  uint32_t timeout_ms = 30000;
};

// Reads the arguments as pairs of name and value, and a later pair overrides an earlier one of the
// same name. Text that is no number reads as 0, which the last check refuses for --cases.
bool parse(int argc, wchar_t** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring name = argv[i], value = argv[i + 1];
    if (name == L"--launcher") options->launcher = value;
    else if (name == L"--main") options->main_library = value;
    else if (name == L"--keep") options->keep = value;
    else if (name == L"--cases") options->cases = _wtoi(value.c_str());
    else if (name == L"--seed") options->seed = _wcstoui64(value.c_str(), nullptr, 10);
    else if (name == L"--timeout-ms") options->timeout_ms = _wtoi(value.c_str());
    else return false;
  }
  // argv[0] plus whole pairs makes argc odd. A last option without its value is never looked at by
  // the loop, and only this test catches it: "--cases" alone gives argc 2.
  return argc % 2 == 1 && !options->launcher.empty() && !options->main_library.empty() &&
         options->cases > 0;
}

// Keeps a child's output on one line of the report. Only the first 300 bytes are kept.
std::string excerpt(const std::string& text) {
  std::string cut = text.substr(0, 300);
  for (char& c : cut) {
    if (c == '\n') c = '|';
  }
  return cut;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    fprintf(stderr, "usage: robustness_sweep --launcher L.exe --main sweep_app.dll [--cases N] "
                    "[--seed S] [--timeout-ms T] [--keep DIR]\n");
    return 2;
  }
  LauncherImage image = load_launcher_image(options.launcher);
  std::string main_library = read_file(options.main_library);
  Sandbox sandbox = make_sandbox(L"qorvel_sweep");
  // The result is ignored, so a directory that already exists is simply used again.
  if (!options.keep.empty()) CreateDirectoryW(options.keep.c_str(), nullptr);

  std::map<Outcome, int> counts;
  std::map<std::string, std::map<Outcome, int>> by_kind;
  int failures = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < options.cases; ++i) {
    // The case follows from its index, the seed and the main library, so a failing case 17 comes
    // back with the same seed and --cases 18.
    SweepCase c = make_case(i, options.seed, main_library);
    Prediction prediction = predict(c.payload, main_library);
    RunReport report =
        run_in_sandbox(sandbox, image_with_payload(image, c.payload), prediction, options.timeout_ms);
    ++counts[report.outcome];
    ++by_kind[c.kind][report.outcome];
    // allowed holds one bit for each permitted outcome, so a case may have several good endings.
    // The tallies above count passed and failed cases alike.
    if (prediction.allowed & bit(report.outcome)) continue;
    ++failures;
    printf("FAIL case %d (%s: %s)\n  allowed: %s (%s)\n  got: %s, exit 0x%08X %s\n  out: %s\n  err: %s\n",
           i, c.kind.c_str(), c.detail.c_str(), set_names(prediction.allowed).c_str(),
           prediction.reason.c_str(), outcome_name(report.outcome), report.exit_code,
           report.note.c_str(), excerpt(report.out).c_str(), excerpt(report.err).c_str());
    // Only failing cases are kept, and only their payload, not the patched launcher.
    if (!options.keep.empty())
      write_file(options.keep + L"\\case_" + std::to_wstring(i) + L".bin", c.payload);
    // Shows a failure at once even when stdout goes to a file or pipe, which is otherwise
    // buffered.
    fflush(stdout);
  }
  remove_sandbox(sandbox);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The division is sound because parse() refuses a case count below 1.
  printf("\n%d cases, seed %llu, %.1f s (%.3f s a case)\n", options.cases,
         static_cast<unsigned long long>(options.seed), seconds, seconds / options.cases);
  printf("Outcomes:\n");
  for (const auto& [outcome, count] : counts) printf("  %6d  %s\n", count, outcome_name(outcome));
  printf("By mutation:\n");
  for (const auto& [kind, outcomes] : by_kind) {
    printf("  %-18s", kind.c_str());
    for (const auto& [outcome, count] : outcomes) printf("  %s %d;", outcome_name(outcome), count);
    printf("\n");
  }
  printf("%d passed, %d failed\n", options.cases - failures, failures);
  // 1 means that cases failed, and 2 is kept for wrong usage.
  return failures ? 1 : 0;
}
