// The version resource (VS_VERSIONINFO) from the build settings: the fixed
// part, one language-neutral UTF-16 string table and the translation.
#pragma once
#include <cstdint>
#include <vector>

#include "packer/settings/build_settings.h"

// Written by hand rather than by a resource compiler because the fixed
// part's structure version is 0, which resource compilers do not produce.
// Throws UsageError when the texts are too long for the resource's 16-bit
// lengths.
std::vector<uint8_t> version_resource(const BuildSettings& settings);
