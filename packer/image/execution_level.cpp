// Reading and setting requestedExecutionLevel in a manifest's text.
#include "packer/image/execution_level.h"

#include <stdexcept>

#include "packer/image/image_resources.h"

namespace {

// Treats the manifest as plain text instead of parsing it as XML. requested_level searches for the
// element's name, checks the characters around each hit, and passes the text of the first tag that
// qualifies to attribute(), whose result parse_uac_level interprets. launcher_manifest works the
// other way, putting a given level into a copy of the built-in manifest.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of attribute `name` inside the tag text `tag` (from after the
// element name to its '>'), quoted either way; nothing when absent.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // The name must follow white space, so searching for level skips the hit inside mylevel="x";
    // the test for '=' below likewise skips levels="x".
    if (at == 0 || !is_space(tag[at - 1])) continue;
    size_t i = at + name.size();
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    // Only the same kind of quote ends the value, so the other kind may appear within it.
    const size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(i + 1, close - i - 1);
  }
  return std::nullopt;
}

}  // namespace

// The element may carry a namespace prefix (<ms_asmv2:requestedExecutionLevel>,
// as some tools write it); comments and other elements are passed over.
std::optional<UacLevel> requested_level(std::string_view manifest) {
  constexpr std::string_view element = "requestedExecutionLevel";
  for (size_t at = manifest.find(element); at != std::string_view::npos;
       at = manifest.find(element, at + 1)) {
    // Walks back over a possible prefix to just after the '<'.
    size_t start = at;
    while (start > 0 && manifest[start - 1] != '<' && manifest[start - 1] != '>' &&
           !is_space(manifest[start - 1]))
      --start;
    const std::string_view prefix = manifest.substr(start, at - start);
    // A prefix such as "a:" passes, with its single colon at the end; the "/" of an unprefixed
    // closing tag does not.
    if (start == 0 || manifest[start - 1] != '<' ||
        !(prefix.empty() || (prefix.back() == ':' && prefix.find(':') == prefix.size() - 1)))
      continue;
    const size_t name_end = at + element.size();
    // Rejects longer names that merely begin with this one, and a tag that closes right after the
    // name, which has no attributes to read.
    if (name_end >= manifest.size() || !(is_space(manifest[name_end]) || manifest[name_end] == '/'))
      continue;
    const size_t close = manifest.find('>', name_end);
    const std::string_view tag = manifest.substr(
        name_end, close == std::string_view::npos ? std::string_view::npos : close - name_end);
    const std::optional<std::string_view> value = attribute(tag, "level");
    // The first tag that qualifies decides: if it has no level, the result is empty and later tags
    // are not tried.
    return value ? parse_uac_level(*value) : std::nullopt;
  }
  return std::nullopt;
}

std::string launcher_manifest(UacLevel level) {
  std::string manifest(application_manifest);
  constexpr std::string_view default_level = "level=\"asInvoker\"";
  const size_t at = manifest.find(default_level);
  // The text must occur exactly once, or the replacement could miss or change the wrong place. The
  // manifest is built in, so a mismatch is a logic_error and not a PackError.
  if (at == std::string::npos || manifest.find(default_level, at + 1) != std::string::npos)
    throw std::logic_error("launcher/image/manifest.xml must name level=\"asInvoker\" once");
  manifest.replace(at, default_level.size(), "level=\"" + std::string(uac_level_name(level)) + "\"");
  return manifest;
}
