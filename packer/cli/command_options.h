// Option groups shared by several commands: what to pack and how
// (payload, build), the settings texts (object, build) and the resource
// settings (build), with help text.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/settings/build_settings.h"
#include "packer/cli/cli_args.h"
#include "packer/payload/input_files.h"
#include "packer/payload/payload_encoder.h"

struct PackRequest {
  std::optional<std::filesystem::path> main;
  std::optional<std::filesystem::path> root;
  CompressionOptions compression;
  bool quiet = false;
};

// Each returns true when it recognised `option` and stored its value.
bool parse_pack_option(const std::string& option, ArgList& args, PackRequest& request);
bool parse_settings_option(const std::string& option, ArgList& args, BuildSettings& settings);
bool parse_resource_option(const std::string& option, ArgList& args, BuildSettings& settings);
bool parse_image_option(const std::string& option, ArgList& args, BuildSettings& settings);

// Warnings on standard error, unless quiet.
WarningSink warnings_unless(bool quiet);
// collect_inputs for the request, with warnings on standard error unless quiet.
std::vector<InputFile> collect_request_inputs(const PackRequest& request);

extern const char* const compression_help;
extern const char* const settings_help;
extern const char* const resource_help;
extern const char* const image_help;

// Progress bars go to standard error, and only to a terminal.
bool progress_wanted(bool quiet);
