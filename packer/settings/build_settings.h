// Per-application build settings: the texts the launcher reads at run time
// and everything its resources are made from (version resource, icons).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/settings/app_command.h"
#include "packer/settings/run_dir_template.h"
#include "packer/settings/uac_level.h"

// The launcher's subsystem: a GUI program gets no console of its own; a
// console program shares the console it is started from, so a shell waits
// for it and its output lands where the command was typed.
enum class Subsystem { gui, console };

struct BuildSettings {
  std::string company = "Marrowfield";
  std::string product = "Marrowfield Lanternkeep";  // also the file description
  std::string version = "27.2.0.0";  // four dot-separated numbers 0..65535
  // The application's process is put into a job that ends it when its
  // launcher ends, also when the launcher is ended from outside.
  bool end_with_launcher = true;
  // Libraries the application loads by bare name after start-up are found
  // in the system's standard search order (with PATH) instead of only in
  // the run directory and System32.
  bool system_dll_search = false;
  // The path template that names the directory each run unpacks to; the
  // mode's default when absent (run_dir_template).
  std::optional<std::string> run_dir;
  // Templates tried in order when the system's policy refuses to run the
  // application from the run directory (--run-dir-fallback).
  std::vector<std::string> run_dir_fallbacks;
  // The directory is unpacked once, checked on each start and reused.
  bool reuse = false;
  // With reuse: published directories of other payloads of the same name
  // stay instead of being removed once unused.
  bool keep_other_versions = false;
  // With reuse: every start reads each file of the directory and compares
  // its digest with the packer's (--reuse-check contents) instead of its
  // name and size alone.
  bool reuse_check_contents = false;
  // Stored arguments, variables and working directory of the application.
  AppCommand command;
  std::string internal_name = "Marrowfield_Lanternkeep";
  std::string original_filename = "Marrowfield_Lanternkeep.exe";
  // A square PNG of at least 256x256 pixels or an .ico holding the seven
  // icon sizes; the built-in icon when absent.
  std::optional<std::filesystem::path> icon;
  // As given on the command line; GUI when absent.
  std::optional<Subsystem> subsystem;
  // The level the launcher's manifest asks for; asInvoker when absent.
  std::optional<UacLevel> uac_level;
  // A GUI launcher whose unpacking takes longer shows a progress window;
  // never when absent.
  std::optional<uint32_t> progress_after_ms = 700;
  // The window's line of text; "Preparing PRODUCT…" when absent.
  std::optional<std::string> progress_text;
};

// Stands in the image right before the progress window's settings: the
// delay (32 bits, progress_never for never), the payload's unpacked size (64
// bits, 8 bytes after the tag) and the UTF-16 text (16 bytes after the tag).
inline constexpr std::string_view progress_tag{"QORVEL-PROGRESS\0", 16};
inline constexpr uint32_t progress_never = 0xFFFFFFFFu;

// Throws UsageError when a setting cannot be used (version form, text that
// is not UTF-8). The icon file is read, and judged, later.
void check_settings(const BuildSettings& settings);

// The run directory's template as given, else the default of the mode.
std::string run_dir_template(const BuildSettings& settings);

// The progress window's text as given, else the default for the product.
std::string progress_text(const BuildSettings& settings);

// The four numbers of a version that check_settings accepted.
std::array<uint16_t, 4> version_numbers(const std::string& version);
