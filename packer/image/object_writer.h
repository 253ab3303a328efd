// The per-application COFF object: the payload bytes and the settings texts
// under the symbols the launcher library refers to.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/settings/build_settings.h"

// The payload's digest (every object has it) and what --reuse adds, the
// manifest (packer/reuse_manifest.h), empty without.
struct ReuseFacts {
  std::string digest;
  std::vector<uint8_t> manifest;
};

// Assembler source that defines, in read-only data, payload_data (16-byte
// aligned, the payload file included verbatim), payload_size (its length)
// and the settings, among them the payload's unpacked size (the bytes of
// its files together). Throws when the path cannot be quoted.
// With reuse, the run directory's template carries "-" and the digest on
// its last component.
std::string object_assembly(const std::filesystem::path& payload, uint64_t payload_size,
                            uint64_t unpacked_size, const BuildSettings& settings, const ReuseFacts& reuse = {});

// Writes the object to `output` with the MinGW assembler, working in
// `work_dir`. The output appears only on success. Without `named`, a
// payload that is not reused is given no digest: a raw payload for a test
// that patches other payloads into the linked image, whose digest it could
// not make anew.
void write_object(const std::filesystem::path& payload, const BuildSettings& settings,
                  const std::filesystem::path& output, const std::filesystem::path& work_dir,
                  const std::string& assembler, bool named = true);
