// The run directory's template: the path template the launcher expands, in
// the parent and again in the child, to name the directory a run unpacks to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Today's template: a fresh directory per run in the temporary-files folder.
inline constexpr const char* default_run_dir_template =
    "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// The template of a directory unpacked once and reused (--reuse): one per
// version in the user's local application data. The packer appends "-" and
// the payload's digest to the last component.
inline constexpr const char* default_reuse_run_dir_template =
    "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}";

// The placeholder names in `text`, as written, in order. Throws UsageError
// naming `option` for a "{" that is not closed and for a name that is
// neither in the launcher's table of templates nor among `more_names`
// (upper case; names match without regard to ASCII case).
std::vector<std::string> template_placeholders(const std::string& option, const std::string& text,
                                               std::span<const std::string_view> more_names = {});
// {PROGRAM}, {PROGRAM_BASE} or {PROGRAM_DIR}, in any letter case: values
// taken from argument 0, which the launcher and its child see differently.
bool is_argument_zero_placeholder(const std::string& name);

// Throws UsageError when the launcher could not expand the template to the
// same directory in parent and child: a placeholder name outside the table,
// a brace left open, a placeholder the child sees another value of. A fresh
// directory needs a placeholder that makes each run's directory its own; a
// reused one (`reuse`) must have none, and a last component to carry the
// digest. Errors name `option`.
void check_run_dir_template(const std::string& spec, bool reuse = false,
                            const std::string& option = "--run-dir");

// Stands in the image right before the UTF-16 template, so that `list` can
// find it in a linked executable, whose symbols are stripped.
inline constexpr std::string_view run_dir_tag{"QORVEL-RUN-DIR\0\0", 16};

// Stands in the image right before the fallback templates' 32-bit count and
// their UTF-16 texts, each terminated, one after the other.
inline constexpr std::string_view run_dir_fallbacks_tag{"QORVEL-FALLBACKS", 16};

// The fallback templates recorded in an image, in order, outside the given
// range of bytes; none when no tag is found (launchers built before they
// were a setting).
std::vector<std::string> find_run_dir_fallbacks(const uint8_t* image, size_t size, size_t skip_from,
                                                size_t skip_to);

// Stands in the image right before the two 32-bit reuse flags (reuse, keep
// other versions).
inline constexpr std::string_view reuse_tag{"QORVEL-REUSE\0\0\0\0", 16};

// The offset right behind the first `tag` in the image outside the given
// range of bytes (the payload, which may hold anything); nothing when none.
std::optional<size_t> find_tagged(const uint8_t* image, size_t size, std::string_view tag,
                                  size_t skip_from, size_t skip_to);

// The template recorded in an image, outside the given range of bytes;
// nothing when no tag is found.
std::optional<std::string> find_run_dir_template(const uint8_t* image, size_t size,
                                                 size_t skip_from, size_t skip_to);
