// Validation of the build settings.
#include "packer/settings/build_settings.h"

#include <charconv>

#include "packer/common/pack_error.h"
#include "packer/common/utf.h"
#include "formats/app_settings.h"

namespace {

// The numbers of a version text, or nothing when it is not four
// dot-separated decimal numbers 0..65535.
std::optional<std::array<uint16_t, 4>> parse_version(const std::string& text) {
  std::array<uint16_t, 4> numbers{};
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part =
        std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is no digit, so the end pointer must have
    // reached the end of the part, or "2a" would pass as 2. The test for parts == 4 refuses a
    // fifth number before it is stored past the array. Leading zeros are accepted up to five
    // digits.
    if (part.empty() || part.size() > 5 || error != std::errc() ||
        end != part.data() + part.size() || value > 65535 || parts == 4) {
      return std::nullopt;
    }
    numbers[parts++] = static_cast<uint16_t>(value);
    if (dot == std::string::npos) {
      if (parts != 4) return std::nullopt;
      return numbers;
    }
    start = dot + 1;
  }
}

void check_text(const std::string& text, const std::string& option) {
  if (!utf8_to_utf16(text)) throw UsageError(option + " is not valid UTF-8");
}

}  // namespace

void check_settings(const BuildSettings& settings) {
  check_text(settings.company, "--company");
  check_text(settings.product, "--product");
  check_text(settings.internal_name, "--internal-name");
  check_text(settings.original_filename, "--original-filename");
  // Checks the text that will really be used, given or default; the run directory's template below
  // is treated the same way.
  check_text(progress_text(settings), "--progress-text");
  const std::string run_dir = run_dir_template(settings);
  check_text(run_dir, "--run-dir");
  check_run_dir_template(run_dir, settings.reuse);
  if (settings.run_dir_fallbacks.size() > static_cast<size_t>(run_dir_fallback_limit))
    throw UsageError("--run-dir-fallback may be given at most " +
                     std::to_string(run_dir_fallback_limit) + " times");
  for (const std::string& fallback : settings.run_dir_fallbacks) {
    check_text(fallback, "--run-dir-fallback");
    check_run_dir_template(fallback, settings.reuse, "--run-dir-fallback");
  }
  // The default template is named by company and product alone: with both
  // at their defaults, every application so built would share one folder,
  // and each start would remove the other's directory.
  const BuildSettings defaults;
  // A different company or product is enough on its own, and so is any explicit template.
  if (settings.reuse && !settings.run_dir && settings.company == defaults.company &&
      settings.product == defaults.product)
    throw UsageError(
        "--reuse needs a name of the application's own: give --company or --product, or a "
        "--run-dir template (with the default names every such application shares one "
        "directory)");
  check_app_command(settings.command);
  // Has to follow check_app_command, since longest_expansion skips what an unclosed brace cuts off
  // and does not report it. The names are passed along because {PRODUCT} and its like expand to
  // this build's texts.
  check_app_text_lengths(settings.command, {settings.company, settings.product, settings.version});
  if (settings.keep_other_versions && !settings.reuse)
    throw UsageError("--keep-other-versions needs --reuse");
  if (settings.reuse_check_contents && !settings.reuse)
    throw UsageError("--reuse-check needs --reuse");
  if (!parse_version(settings.version)) {
    throw UsageError("--version needs four dot-separated numbers 0..65535, got \"" +
                     settings.version + "\"");
  }
}

std::string run_dir_template(const BuildSettings& settings) {
  // An empty template counts as given and is returned as it is; check_run_dir_template then
  // refuses it in both modes, for lacking a last component with reuse and a per-run placeholder
  // without.
  if (settings.run_dir) return *settings.run_dir;
  return settings.reuse ? default_reuse_run_dir_template : default_run_dir_template;
}

std::string progress_text(const BuildSettings& settings) {
  // Likewise, an empty text given explicitly stays empty and does not bring back the default.
  return settings.progress_text.value_or("Preparing " + settings.product + "\u2026");
}

std::array<uint16_t, 4> version_numbers(const std::string& version) {
  const std::optional<std::array<uint16_t, 4>> numbers = parse_version(version);
  // Parses again and throws, so a caller that skipped check_settings gets an error rather than
  // zeros.
  if (!numbers) throw UsageError("--version needs four dot-separated numbers 0..65535");
  return *numbers;
}
