// Per-application build settings: the texts the launcher reads at run time
// (and, later, the version resource, manifest and icons are made from).
#pragma once
#include <string>

struct BuildSettings {
  std::string company = "Marrowfield";
  std::string product = "Marrowfield Lanternkeep";
  std::string version = "27.2.0.0";  // four dot-separated numbers 0..65535

  // Resource settings join here when the version resource, manifest and
  // icons are generated: internal name, original file name, icon images.
};

// Throws UsageError when a setting cannot be used (version form, text that
// is not UTF-8).
void check_settings(const BuildSettings& settings);
