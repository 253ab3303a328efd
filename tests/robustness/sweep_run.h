// Running one damaged launcher in a sandbox of its own and naming what
// happened: its exit code and output, and every change it made to the
// sandbox outside its run directory.
#pragma once
#include <stdint.h>
#include <string>
#include "sweep_image.h"
#include "sweep_oracle.h"
#include "sweep_outcome.h"

// A folder tree for the runs: the launcher's temporary folder three levels
// down (so that a name climbing out of the run directory still lands inside
// the sandbox, where it is seen), a scratch current directory, and canary
// files that must survive every run.
struct Sandbox {
  std::wstring root;
  std::wstring temp;  // root\t\u\temp, given to the launcher as TMP and TEMP
  std::wstring cwd;   // root\cwd
  std::wstring exe;   // root\bin\launcher.exe
};

Sandbox make_sandbox(const std::wstring& tag);
void remove_sandbox(const Sandbox& sandbox);

struct RunReport {
  Outcome outcome = Outcome::crash;
  uint32_t exit_code = 0;
  std::string out, err;
  std::string note;  // what was wrong, for the failure list
};

// Writes the image, runs it without arguments under a time limit, classifies
// the result against the prediction (for the listing and the message path)
// and puts the sandbox back as it was.
RunReport run_in_sandbox(const Sandbox& sandbox, const std::string& image,
                         const Prediction& prediction, uint32_t timeout_ms);
