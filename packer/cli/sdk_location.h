// Where `build` looks for the launcher SDK when no --sdk is given.
#pragma once
#include <filesystem>

// $QORVEL_SDK if set, else the configured SDK directory; a relative one is
// taken from the directory of the running packer, so an installed tree
// finds its SDK wherever it was installed or unpacked.
std::filesystem::path default_sdk_dir();
