// What a launcher may do with a payload, worked out on the test's side from
// the payload alone: zstd decodes it with the launcher's settings, the
// records are followed the way the extraction follows them, and damage
// counts only where the launcher, which decodes on demand, can reach it.
#pragma once
#include <string>
#include <vector>
#include "sweep_outcome.h"

struct Prediction {
  OutcomeSet allowed = 0;
  // For a normal run: lines the sweep application must print, sorted, and
  // whether they are all it may print.
  std::vector<std::string> listing;
  bool listing_complete = false;
  std::string reason;  // why, for a failure report
};

Prediction predict(const std::string& payload, const std::string& main_library);

// The line the sweep application prints for one file.
std::string listing_line(const std::string& name, const std::string& data);

// True for a record name whose file could only be made outside the run
// directory: a component, between backslashes or slashes, made of dots and
// spaces only ("..", ". .", "..."), which path normalisation takes as a step
// up or strips away. The packer never writes such a name.
bool name_leaves_run_dir(const std::wstring& name);
