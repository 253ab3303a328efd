// Checks a run directory's template with the launcher's own reading of
// templates, so that a template it cannot use is refused when building
// instead of failing at the user's start.
#include "packer/settings/run_dir_template.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <vector>
#include <string_view>

#include "packer/common/pack_error.h"
#include "packer/common/utf.h"

namespace {

// The launcher's placeholder table; names match without regard to ASCII case.
constexpr std::array<std::string_view, 15> placeholder_names = {
    "TEMP",    "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR",     "PID",
    "HOME",    "CACHE_DIR", "COMPANY",    "PRODUCT",         "VERSION",
    "FILE_VERSION", "PRODUCT_VERSION",   "RANDOM",          "TIME_US",
    "TIME"};

// Values that differ from run to run; {TIME_US} alone repeats every second.
constexpr std::array<std::string_view, 3> unique_run_names = {"PID", "RANDOM", "TIME"};
// Values that change between runs at all: a reused directory can have none.
constexpr std::array<std::string_view, 4> per_run_names = {"PID", "RANDOM", "TIME", "TIME_US"};

// The child starts with argument 0 replaced by the executable's full path,
// so these come out differently there when the user typed a relative name.
constexpr std::array<std::string_view, 3> argument_zero_names = {"PROGRAM", "PROGRAM_BASE",
                                                                 "PROGRAM_DIR"};

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

template <size_t N>
bool is_one_of(const std::string& name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

UsageError template_error(const std::string& option, const std::string& what,
                          const std::string& spec) {
  return UsageError(option + " " + what + ": \"" + spec + "\"");
}

// A character of the template that Windows refuses in a path, described
// for the message; a drive's colon ("D:", also after "\\?\") is allowed.
std::optional<std::string> forbidden_path_character(const std::string& spec) {
  const size_t start = spec.starts_with("\\\\?\\") ? 4 : 0;
  for (size_t i = start; i < spec.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(spec[i]);
    const bool drive = c == ':' && i == start + 1 &&
                       ((spec[start] >= 'A' && spec[start] <= 'Z') ||
                        (spec[start] >= 'a' && spec[start] <= 'z'));
    if (c < 0x20) {
      static const char hex[] = "0123456789ABCDEF";
      return std::string("the control character 0x") + hex[c >> 4] + hex[c & 15];
    }
    if (std::string_view("<>\"|?*:").find(static_cast<char>(c)) != std::string_view::npos && !drive)
      return "\"" + std::string(1, static_cast<char>(c)) + "\"";
  }
  return std::nullopt;
}

}  // namespace

bool is_argument_zero_placeholder(const std::string& name) {
  return is_one_of(upper_ascii(name), argument_zero_names);
}

std::vector<std::string> template_placeholders(const std::string& option, const std::string& text,
                                               std::span<const std::string_view> more_names) {
  std::vector<std::string> names;
  // Braces have no escape: "{" always opens a name and "}" closes the open
  // one; the launcher drops a name that another "{" or the end cuts off,
  // which is never what the template's author meant.
  size_t open = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (open != std::string::npos)
        throw template_error(option, "has a \"{\" that is not closed", text);
      open = i;
    } else if (text[i] == '}' && open != std::string::npos) {
      const std::string name = text.substr(open + 1, i - open - 1);
      const std::string key = upper_ascii(name);
      if (!is_one_of(key, placeholder_names) &&
          std::find(more_names.begin(), more_names.end(), key) == more_names.end())
        throw template_error(option, "has an unknown placeholder {" + name + "}", text);
      names.push_back(name);
      open = std::string::npos;
    }
  }
  if (open != std::string::npos)
    throw template_error(option, "has a \"{\" that is not closed", text);
  return names;
}

void check_run_dir_template(const std::string& spec, bool reuse, const std::string& option) {
  std::set<std::string> names;
  for (const std::string& name : template_placeholders(option, spec)) {
    const std::string key = upper_ascii(name);
    if (is_one_of(key, argument_zero_names))
      throw template_error(option,
                           "cannot use {" + name +
                               "}: the child sees argument 0 as the full path, so it would "
                               "look for another directory",
                           spec);
    if (reuse && is_one_of(key, per_run_names))
      throw template_error(option,
                           "cannot use {" + name +
                               "} with --reuse: it names another directory on every run, "
                               "so none would ever be reused",
                           spec);
    names.insert(key);
  }
  // The launcher would fail to make the directory at every start.
  if (const std::optional<std::string> character = forbidden_path_character(spec))
    throw template_error("--run-dir",
                         "has " + *character + ", which Windows forbids in a path (leave it out)",
                         spec);
  if (reuse) {
    // The digest goes on the last component; a template that ends in a
    // separator has none.
    if (spec.empty() || spec.back() == '\\' || spec.back() == '/')
      throw template_error(option,
                           "needs a last component to carry the payload's digest with --reuse",
                           spec);
    return;
  }
  if (std::none_of(unique_run_names.begin(), unique_run_names.end(),
                   [&names](std::string_view name) { return names.contains(std::string(name)); }))
    throw template_error(
        option,
        "makes no directory of its own for each run (it needs {PID}, {RANDOM} or {TIME}; "
        "a directory shared by the runs needs --reuse)",
        spec);
}

std::optional<size_t> find_tagged(const uint8_t* image, size_t size, std::string_view tag,
                                  size_t skip_from, size_t skip_to) {
  const std::string_view bytes(reinterpret_cast<const char*>(image), size);
  for (size_t at = bytes.find(tag); at != std::string_view::npos; at = bytes.find(tag, at + 1)) {
    if (at + tag.size() > skip_from && at < skip_to) continue;
    return at + tag.size();
  }
  return std::nullopt;
}

std::optional<std::string> find_run_dir_template(const uint8_t* image, size_t size,
                                                 size_t skip_from, size_t skip_to) {
  const std::optional<size_t> at = find_tagged(image, size, run_dir_tag, skip_from, skip_to);
  if (!at) return std::nullopt;
  std::u16string units;
  for (size_t i = *at; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(image[i] | image[i + 1] << 8);
    if (unit == 0) return utf16_to_utf8(units);
    units.push_back(unit);
  }
  return std::nullopt;
}

std::vector<std::string> find_run_dir_fallbacks(const uint8_t* image, size_t size, size_t skip_from,
                                                size_t skip_to) {
  const std::optional<size_t> at =
      find_tagged(image, size, run_dir_fallbacks_tag, skip_from, skip_to);
  std::vector<std::string> fallbacks;
  if (!at || *at + 4 > size) return fallbacks;
  const uint32_t count = image[*at] | image[*at + 1] << 8 | image[*at + 2] << 16 |
                         static_cast<uint32_t>(image[*at + 3]) << 24;
  std::u16string units;
  for (size_t i = *at + 4; i + 1 < size && fallbacks.size() < count; i += 2) {
    const char16_t unit = static_cast<char16_t>(image[i] | image[i + 1] << 8);
    if (unit != 0) {
      units.push_back(unit);
      continue;
    }
    fallbacks.push_back(utf16_to_utf8(units));
    units.clear();
  }
  return fallbacks;
}
