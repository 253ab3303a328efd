// The execution level a launcher asks Windows for (--uac-level), spelled as
// a manifest's requestedExecutionLevel spells it.
#pragma once
#include <optional>
#include <string_view>

enum class UacLevel { as_invoker, highest_available, require_administrator };

// asInvoker, highestAvailable or requireAdministrator.
std::string_view uac_level_name(UacLevel level);
// The level of that exact spelling, else nothing.
std::optional<UacLevel> parse_uac_level(std::string_view name);
