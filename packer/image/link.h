// The one place that links a launcher image: the application's object
// against the launcher SDK, with the image settings every launcher has.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/settings/build_settings.h"
#include "packer/signing/signing.h"

struct LinkJob {
  std::string compiler;  // MinGW g++ driver
  std::filesystem::path sdk_dir;  // holds libqorvel_launcher.a
  std::filesystem::path app_object;
  std::optional<std::filesystem::path> resources_object;  // version resource, manifest, icons
  std::filesystem::path output;
  std::filesystem::path work_dir;  // for the linker's log
  Subsystem subsystem = Subsystem::gui;
};

std::filesystem::path launcher_archive(const std::filesystem::path& sdk_dir);
// The stock main library that starts a packed program, shipped in the SDK.
std::filesystem::path program_starter_library(const std::filesystem::path& sdk_dir);
// Throws, naming the fix, unless `file` of the SDK is there.
void require_sdk_file(const std::filesystem::path& file, const std::string& what);
// Throws, naming the fix, unless `compiler` is a path to a program or a
// program found on PATH.
void require_compiler(const std::string& compiler);

// The driver's argument vector for linking into `exe`.
std::vector<std::string> link_command(const LinkJob& job, const std::filesystem::path& exe);

// Links, checks the result with launcher_image_problem, signs it when asked
// and only then puts it in place at job.output.
void link_launcher(const LinkJob& job, const std::optional<SigningOptions>& signing = std::nullopt);

// Empty when the image imports nothing but KERNEL32.dll and SHELL32.dll,
// has DLL characteristics 0x8160 exactly, a relocation table, the
// large-address-aware flag, the x86-64 machine, `subsystem` 6.0 on
// operating system 6.0 (either launcher subsystem when `subsystem` is
// empty), the stack and heap sizes of link_command, no exports and no time
// stamp; otherwise what is wrong.
std::string launcher_image_problem(const std::filesystem::path& exe,
                                   std::optional<Subsystem> subsystem = Subsystem::gui);

// The PE subsystem number of a subsystem (2 GUI, 3 console).
uint16_t pe_subsystem(Subsystem subsystem);
