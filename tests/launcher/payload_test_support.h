// Payloads made inside the tests: record streams, zstd frames with chosen
// settings or built by hand, the header/gap/trailer wrapping, and the probe
// that runs what ends the process.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "launcher/payload/stream.h"
#include "support/process.h"

std::string record_bytes(const std::wstring& name, const std::string& data);
std::string end_record();
std::string random_bytes(size_t size, uint32_t seed);

struct FrameSettings {
  int level = 3;
  int window_log = 0;  // 0: the level's default
  bool checksum = false;
  bool content_size = false;
};
std::string compress_frame(const std::string& content, const FrameSettings& settings = {});

// A frame of raw blocks with a content size and the given window descriptor
// byte (exponent << 3 | mantissa), so a large window costs no memory.
std::string raw_frame(const std::string& content, uint8_t window_descriptor);
// Offset of the 3-byte header of block `index` in a frame.
size_t block_header_offset(const std::string& frame, int index);

// "VQZ", the frame, zero gap up to a multiple of 8, the trailer.
std::string wrap_payload(const std::string& frame);

// Places the stream's cursor on the payload, checks the header, opens it.
void open_stream(PayloadStream* stream, const std::string& payload);

uint32_t fnv1a(const std::string& bytes);

std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& data);
// A fresh, empty directory below the temporary folder; removed by the caller.
std::wstring fresh_temp_dir(const std::wstring& tag);
void remove_tree(const std::wstring& path);

// Writes the payload to a file of its own and runs payload_probe with the
// scenario and its arguments after the payload file.
ProcessResult run_payload_probe(const std::wstring& scenario, const std::string& payload,
                                const std::wstring& args);
