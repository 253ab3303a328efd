// Writes a complete payload file from the collected inputs: one record per
// file in the given order, then the end record.
#pragma once
#include <filesystem>
#include <vector>

#include "packer/payload/input_files.h"
#include "packer/payload/payload_encoder.h"

// Streams every file through the compressor with one fixed-size buffer, so
// memory use does not depend on the input. A file whose length changed
// since it was collected is an error. The output appears only on success.
void write_payload(const std::vector<InputFile>& inputs, const CompressionOptions& options,
                   const std::filesystem::path& output, bool show_progress);
