// Option groups shared by several commands: compression (payload, build)
// and build settings (object, build), with their help text.
#pragma once
#include <string>

#include "packer/build_settings.h"
#include "packer/cli_args.h"
#include "packer/payload_encoder.h"

// Each returns true when it recognised `option` and stored its value.
bool parse_compression_option(const std::string& option, ArgList& args,
                              CompressionOptions& compression);
bool parse_settings_option(const std::string& option, ArgList& args, BuildSettings& settings);

extern const char* const compression_help;
extern const char* const settings_help;

// Progress bars go to standard error, and only to a terminal.
bool progress_wanted(bool quiet);
