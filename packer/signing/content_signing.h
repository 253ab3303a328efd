// --sign-contents: the payload's PE images signed like the launcher, so that
// publisher rules and application control trust every file the launcher
// writes, not only the launcher.
#pragma once
#include <filesystem>
#include <vector>

#include "packer/payload/input_files.h"
#include "packer/signing/signing.h"

// Signs every input that is a PE image (found by its content: DLLs,
// programs, .node and .pyd modules alike) and carries no signature of its
// own, with the options of the launcher's signature; a signed copy in
// `work_dir` takes the input's place. Images their maker signed, with
// whatever key, are packed byte for byte, and no input file is ever
// written.
std::vector<InputFile> sign_contents(std::vector<InputFile> inputs, const SigningOptions& options,
                                     const std::filesystem::path& work_dir);
