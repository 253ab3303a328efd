// The names of the execution levels.
#include "packer/settings/uac_level.h"

#include <iterator>

namespace {
// Converts between execution levels and their spellings through one table, whose order must follow
// the enumerators of UacLevel because both directions use the position as the value.
constexpr std::string_view level_names[] = {"asInvoker", "highestAvailable",
                                            "requireAdministrator"};
}  // namespace

std::string_view uac_level_name(UacLevel level) { return level_names[static_cast<int>(level)]; }

std::optional<UacLevel> parse_uac_level(std::string_view name) {
  for (size_t i = 0; i < std::size(level_names); ++i) {
    if (name == level_names[i]) return static_cast<UacLevel>(i);
  }
  return std::nullopt;
}
