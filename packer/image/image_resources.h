// Every resource of a launcher image, made from the build settings: the
// manifest, the version resource and the icons.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "packer/settings/build_settings.h"
#include "packer/image/resource_object.h"

// launcher/image/manifest.xml's manifest line, built into the packer.
extern const std::string_view application_manifest;

inline constexpr uint16_t rt_icon = 3, rt_group_icon = 14, rt_version = 16, rt_manifest = 24;

// RT_MANIFEST 1, RT_VERSION 1, RT_GROUP_ICON 1 and RT_ICON 1 to 7. Reads and
// checks the icon file, so call it before writing anything. A packed
// program's own icon resources (`program_icon`) take the place of the
// built-in icon when no icon file is given.
std::vector<Resource> launcher_resources(
    const BuildSettings& settings,
    const std::optional<std::vector<Resource>>& program_icon = std::nullopt);
