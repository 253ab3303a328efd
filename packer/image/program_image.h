// What the packer takes from an existing program it packs: the check that it
// is an x86-64 Windows executable, its subsystem, its icon, the texts of its
// version resource and the execution level its manifest asks for.
#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "packer/settings/build_settings.h"
#include "packer/image/pe_resources.h"
#include "packer/image/resource_object.h"

struct ProgramImage {
  Subsystem subsystem = Subsystem::gui;
  // The program's first icon group as RT_GROUP_ICON 1 with its images as
  // RT_ICON 1 to n, unchanged; absent when it has none.
  std::optional<std::vector<Resource>> icon;
  VersionTexts version;
  // What its manifest (RT_MANIFEST 1) asks for; asInvoker without one.
  UacLevel uac_level = UacLevel::as_invoker;
};

// Throws PackError naming the file when it is not a GUI or console x86-64
// Windows executable. Resources that cannot be read count as absent.
ProgramImage inspect_program(const std::filesystem::path& program);
