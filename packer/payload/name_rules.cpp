// Record name validation and the case-insensitive key for collisions.
#include "packer/payload/name_rules.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "packer/common/utf.h"
#include "formats/payload_format.h"

namespace {

// C.UTF-8 carries the full simple case mapping; without it only ASCII folds.
locale_t unicode_ctype() {
  // Created on the first call and kept for the life of the process. A failure is kept as well, as
  // a null locale that upper_unit tests for.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return loc;
}

char16_t upper_unit(char16_t unit) {
  if (unit >= u'a' && unit <= u'z') return unit - u'a' + u'A';
  // Surrogates stay as they are, so characters above U+FFFF match only when identical.
  if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF)) return unit;
  const locale_t loc = unicode_ctype();
  if (loc == locale_t{}) return unit;
  const wint_t upper = towupper_l(static_cast<wint_t>(unit), loc);
  // A mapping that does not fit one unit is dropped, which keeps the key as long as the name.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

bool is_reserved_device(std::u16string_view component) {
  // The device name rule applies to the part before the first dot, with
  // trailing spaces ignored: "con", "CON.txt" and "Con .tar.gz" all open CON.
  std::u16string_view base = component.substr(0, component.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  const std::u16string upper = case_fold(base);
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") return true;
  if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
    const char16_t digit = upper[3];
    // The superscript digits one to three count like plain ones: COM1 and COM followed by U+00B9
    // are refused, while COM0 and COM10 pass.
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
  }
  return false;
}

std::string quoted(std::u16string_view text) {
  std::string out(1, '"');
  out += utf16_to_utf8(text);
  out += '"';
  return out;
}

std::string component_problem(std::u16string_view component) {
  // Must come first: the back() calls below need at least one unit.
  if (component.empty()) return "empty path component";
  if (component == u"." || component == u"..") return "path component " + quoted(component);
  for (const char16_t unit : component) {
    if (unit < 0x20) return "control character in a file name";
    if (std::u16string_view(u"<>:\"/|?*").find(unit) != std::u16string_view::npos) {
      return "character " + quoted(std::u16string(1, unit)) + " not allowed in a file name";
    }
  }
  if (component.back() == u'.' || component.back() == u' ') {
    return "file name ends in a dot or a space";
  }
  if (is_reserved_device(component)) return "reserved device name " + quoted(component);
  return {};
}

}  // namespace

std::u16string case_fold(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& unit : key) unit = upper_unit(unit);
  return key;
}

std::string name_problem(std::u16string_view name) {
  if (name.empty()) return "empty name";
  if (name.size() > payload_format::max_name_units) {
    return "name longer than " + std::to_string(payload_format::max_name_units) + " UTF-16 units";
  }
  // This and the drive test only give a clearer message; the component checks would refuse both
  // forms anyway, as an empty component and a colon.
  if (name.front() == u'\\') return "name starts with a backslash";
  if (name.size() >= 2 && name[1] == u':') return "name starts with a drive";
  size_t start = 0;
  while (true) {
    const size_t end = name.find(u'\\', start);
    // For the last component `end` is npos and substr clamps the huge count to the rest of the
    // name. With "a\" the second round starts at 2, the name's size, and finds an empty component,
    // so a trailing backslash is refused, as is a doubled one.
    std::string problem = component_problem(name.substr(start, end - start));
    if (!problem.empty()) return problem;
    if (end == std::u16string_view::npos) return {};
    start = end + 1;
  }
}
