// Checks of --arg, --env and --cwd with the launcher's reading of templates,
// and their reading back from an image for `list`.
#include "packer/settings/app_command.h"

#include "packer/common/pack_error.h"
#include "packer/common/utf.h"
#include "packer/settings/run_dir_template.h"

namespace {

constexpr std::array<std::string_view, 4> working_dir_names = {"inherit", "run-dir", "program-dir",
                                                               "launcher-dir"};

UsageError text_error(const std::string& option, const std::string& what,
                      const std::string& text) {
  return UsageError(option + " " + what + ": \"" + text + "\"");
}

void check_app_text(const std::string& option, const std::string& text) {
  if (!utf8_to_utf16(text)) throw text_error(option, "is not valid UTF-8", text);
  for (const std::string& name : template_placeholders(option, text, app_text_placeholders)) {
    // The launcher and its child see argument 0 differently; the
    // executable's own path has names of its own.
    if (is_argument_zero_placeholder(name))
      throw text_error(option,
                       "cannot use {" + name +
                           "}: it comes from argument 0, which differs between the launcher "
                           "and its child; {LAUNCHER} and {LAUNCHER_DIR} name the executable",
                       text);
  }
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

void check_variable(const std::string& entry) {
  const size_t equals = entry.find('=');
  if (equals == std::string::npos) throw text_error("--env", "needs NAME=VALUE", entry);
  // Windows keeps names such as "=C:" for itself; a name is what stands
  // before the first "=", so one holding "=" starts with it.
  if (equals == 0) throw text_error("--env", "needs a name without \"=\" before the \"=\"", entry);
  const std::string name = entry.substr(0, equals);
  // Names of variables ignore case on Windows.
  if (starts_with_ascii_nocase(name, "QORVEL_"))
    throw text_error("--env", "cannot set " + name + ": names starting QORVEL_ are the launcher's",
                     entry);
  check_app_text("--env", entry);
}

uint32_t read_u32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

std::optional<WorkingDir> parse_working_dir(std::string_view name) {
  for (size_t i = 0; i < working_dir_names.size(); ++i) {
    if (name == working_dir_names[i]) return static_cast<WorkingDir>(i);
  }
  return std::nullopt;
}

std::string_view working_dir_name(WorkingDir dir) {
  const auto index = static_cast<size_t>(dir);
  return index < working_dir_names.size() ? working_dir_names[index] : "unknown";
}

void check_app_command(const AppCommand& command) {
  for (const std::string& argument : command.arguments) check_app_text("--arg", argument);
  for (const std::string& entry : command.environment) check_variable(entry);
}

std::optional<AppCommand> read_app_command(const uint8_t* image, size_t size, size_t at) {
  if (at + 12 > size) return std::nullopt;
  AppCommand command;
  command.working_dir = static_cast<WorkingDir>(read_u32(image + at));
  const uint32_t counts[2] = {read_u32(image + at + 4), read_u32(image + at + 8)};
  at += 12;
  for (int list = 0; list < 2; ++list) {
    for (uint32_t n = 0; n < counts[list]; ++n) {
      std::u16string units;
      for (;;) {
        if (at + 2 > size) return std::nullopt;
        const char16_t unit = static_cast<char16_t>(image[at] | image[at + 1] << 8);
        at += 2;
        if (unit == 0) break;
        units.push_back(unit);
      }
      (list == 0 ? command.arguments : command.environment).push_back(utf16_to_utf8(units));
    }
  }
  return command;
}
