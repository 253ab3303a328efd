// What a launcher built with --reuse needs to know about its payload without
// decoding it at run time: a digest that names the payload, and its files
// with their sizes (formats/manifest_format.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first 16 lowercase hexadecimal digits of the SHA-256 of the payload's
// bytes, as stored (compressed).
std::string payload_digest(const uint8_t* payload, size_t size);

// The manifest of a payload file's records. Throws PackError naming
// `source` when the payload is damaged.
std::vector<uint8_t> reuse_manifest(const uint8_t* payload, size_t size, const std::string& source);
