// requestedExecutionLevel in a manifest's text: what a packed program's own
// manifest asks for, what `list` reads back from a launcher, and the
// launcher's manifest for a level.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "packer/settings/uac_level.h"

// The level a manifest's requestedExecutionLevel element names; nothing
// when it names none (Windows then runs the program as its invoker) or one
// Windows does not know.
std::optional<UacLevel> requested_level(std::string_view manifest);

// launcher/image/manifest.xml's line asking for `level`: for asInvoker the
// line unchanged, byte for byte.
std::string launcher_manifest(UacLevel level);
