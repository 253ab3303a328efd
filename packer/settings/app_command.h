// What the launcher adds to the application's start: arguments before the
// user's own, environment variables and the working directory (--arg, --env,
// --cwd). The texts are path templates the launcher expands at run time.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The launcher reads the numbers (formats/app_settings.h).
enum class WorkingDir : uint32_t { inherit = 0, run_dir = 1, program_dir = 2, launcher_dir = 3 };

struct AppCommand {
  // Placed in order right after argument 0, before what the user typed.
  std::vector<std::string> arguments;
  // NAME=VALUE, set in order; NAME= removes the variable.
  std::vector<std::string> environment;
  WorkingDir working_dir = WorkingDir::inherit;
};

// The names beyond the run directory's template that these texts know.
inline constexpr std::array<std::string_view, 3> app_text_placeholders = {"RUN_DIR", "LAUNCHER",
                                                                          "LAUNCHER_DIR"};

// --cwd's value, or nothing for a name that is none of inherit, run-dir,
// program-dir and launcher-dir.
std::optional<WorkingDir> parse_working_dir(std::string_view name);
std::string_view working_dir_name(WorkingDir dir);

// Throws UsageError for text that is not UTF-8, a placeholder the launcher
// does not know or a brace left open (the run directory template's
// messages), argument 0's placeholders, and a variable without "=", with an
// empty name or a name starting QORVEL_ (the launcher's own).
void check_app_command(const AppCommand& command);

// The build's own texts, which {COMPANY}, {PRODUCT} and {VERSION} (and its
// FILE_ and PRODUCT_ forms) stand for in a stored text.
struct AppTextNames {
  std::string company;
  std::string product;
  std::string version;
};

// The most UTF-16 units a text that check_app_command accepted can expand
// to in the launcher: its units outside the braces, and each placeholder at
// the longest value the launcher gives it (formats/app_text_limits.h).
size_t longest_expansion(const std::string& text, const AppTextNames& names);

// Throws UsageError for an --arg text or an --env entry (NAME=VALUE, the
// name included) that can expand to more than app_text_limits::text_units:
// the launcher could not expand it at run time. Call after
// check_app_command.
void check_app_text_lengths(const AppCommand& command, const AppTextNames& names);

// Stands in the image right before the working directory's number, the
// counts of arguments and variables and their texts, so that `list` can find
// them in a linked executable.
inline constexpr std::string_view app_command_tag{"QORVEL-COMMAND\0\0", 16};

// Reads what the object writer put behind app_command_tag at `at`; nothing
// when the image ends before it does.
std::optional<AppCommand> read_app_command(const uint8_t* image, size_t size, size_t at);
