// Checks of --arg, --env and --cwd with the launcher's reading of templates,
// and their reading back from an image for `list`.
#include "packer/settings/app_command.h"

#include "formats/app_text_limits.h"
#include "packer/common/pack_error.h"
#include "packer/common/utf.h"
#include "packer/settings/run_dir_template.h"

namespace {

// Checks the command's texts in two passes and reads stored ones back from an image.
// check_app_command settles encoding, placeholders and variable names; check_app_text_lengths then
// bounds each text's expansion and relies on the first pass having found its placeholders closed
// and known. The names below must keep the order of WorkingDir's numbers, because
// parse_working_dir and working_dir_name convert between the two by index.
constexpr std::array<std::string_view, 4> working_dir_names = {"inherit", "run-dir", "program-dir",
                                                               "launcher-dir"};

UsageError text_error(const std::string& option, const std::string& what,
                      const std::string& text) {
  return UsageError(option + " " + what + ": \"" + text + "\"");
}

// template_placeholders itself throws for an unknown name or an open brace, so the loop sees only
// known names and has just argument 0's left to refuse.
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

// Only the text is folded, so the prefix must be given in upper case: "Qorvel_X" matches
// "QORVEL_", but no text with a letter there would match "qorvel_".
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
  // The first "=" divides the entry, so "A=b=c" sets A to "b=c".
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
  // Passes the whole entry, so placeholders and encoding are checked in the name as well as in the
  // value.
  check_app_text("--env", entry);
}

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Counts units as the launcher does: a character outside the basic plane is 4 bytes in UTF-8 but 2
// units. Text that is not valid UTF-8 is counted by its bytes.
size_t utf16_units(const std::string& text) {
  const std::optional<std::u16string> units = utf8_to_utf16(text);
  return units ? units->size() : text.size();
}

// Expects the key in upper case, as the comparisons are exact. Company, product and version are
// measured from this build's own texts; the other known names have fixed limits.
size_t longest_value(const std::string& key, const AppTextNames& names) {
  namespace limits = app_text_limits;
  if (key == "RUN_DIR" || key == "TEMP") return limits::path_units;
  if (key == "LAUNCHER" || key == "LAUNCHER_DIR") return limits::launcher_path_units;
  if (key == "HOME" || key == "CACHE_DIR") return limits::shell_folder_units;
  if (key == "PID") return limits::pid_units;
  if (key == "TIME") return limits::time_units;
  if (key == "TIME_US") return limits::time_us_units;
  if (key == "RANDOM") return limits::random_units;
  if (key == "COMPANY") return utf16_units(names.company);
  if (key == "PRODUCT") return utf16_units(names.product);
  if (key == "VERSION" || key == "FILE_VERSION" || key == "PRODUCT_VERSION")
    return utf16_units(names.version);
  // Argument 0's names are refused in stored texts; were one let through,
  // no text with it would pass.
  return limits::text_units + 1;
}

void check_text_length(const std::string& option, const std::string& text,
                       const AppTextNames& names) {
  const size_t longest = longest_expansion(text, names);
  // A text that expands to exactly text_units still passes.
  if (longest > static_cast<size_t>(app_text_limits::text_units))
    throw text_error(option,
                     "can expand to " + std::to_string(longest) +
                         " UTF-16 units with each placeholder at its longest, more than the " +
                         std::to_string(app_text_limits::text_units) + " the launcher expands",
                     text);
}

uint32_t read_u32(const uint8_t* at) {
  // The last byte is widened before its shift because a value of 128 or more, moved up 24 bits,
  // does not fit a signed int. The bytes 0C 01 00 00 give 268. The caller makes sure that four
  // bytes are there.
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
  // read_app_command casts whatever number the image holds, so a value past the table can arrive
  // here and is shown as "unknown".
  return index < working_dir_names.size() ? working_dir_names[index] : "unknown";
}

void check_app_command(const AppCommand& command) {
  for (const std::string& argument : command.arguments) check_app_text("--arg", argument);
  for (const std::string& entry : command.environment) check_variable(entry);
}

size_t longest_expansion(const std::string& text, const AppTextNames& names) {
  // The launcher's walk: "{" opens a name, "}" closes an open one, every
  // other unit is copied. The text has passed check_app_command, so every
  // name is closed and known.
  const std::u16string units = utf8_to_utf16(text).value_or(std::u16string());
  size_t longest = 0;
  size_t open = std::u16string::npos;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'{') {
      open = i;
    } else if (units[i] == u'}' && open != std::u16string::npos) {
      const std::u16string name = units.substr(open + 1, i - open - 1);
      // For "{pid}-x" this adds pid_units, and the two units after the brace add 2. The key is
      // folded first because longest_value knows upper case only.
      longest += longest_value(upper_ascii(utf16_to_utf8(name)), names);
      open = std::u16string::npos;
    } else if (open == std::u16string::npos) {
      ++longest;
    }
  }
  return longest;
}

void check_app_text_lengths(const AppCommand& command, const AppTextNames& names) {
  for (const std::string& argument : command.arguments) check_text_length("--arg", argument, names);
  for (const std::string& entry : command.environment) check_text_length("--env", entry, names);
}

std::optional<AppCommand> read_app_command(const uint8_t* image, size_t size, size_t at) {
  // The fixed part is 12 bytes: the working directory's number, then the counts of arguments and
  // of variables.
  if (at + 12 > size) return std::nullopt;
  AppCommand command;
  command.working_dir = static_cast<WorkingDir>(read_u32(image + at));
  const uint32_t counts[2] = {read_u32(image + at + 4), read_u32(image + at + 8)};
  at += 12;
  // Both lists share one cursor: the variables' texts begin right after the last argument's
  // terminator.
  for (int list = 0; list < 2; ++list) {
    for (uint32_t n = 0; n < counts[list]; ++n) {
      std::u16string units;
      for (;;) {
        // Each text takes at least its 2-byte terminator, so a count larger than the image can
        // hold runs into this check and gives nothing instead of a partial command.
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
