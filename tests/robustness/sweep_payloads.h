// The sweep's application and its sound payloads: the main library first,
// then a few data files, one of them several zstd blocks long.
#pragma once
#include <string>
#include <vector>
#include "payload_test_support.h"

struct AppFile {
  std::wstring name;
  std::string data;
};

std::vector<AppFile> sweep_app_files(const std::string& main_library);
// Every record, then the end record.
std::string record_stream(const std::vector<AppFile>& files);

// The frame settings the sweep's payloads are made with: one with checksum
// and content size, one with neither and a window descriptor of its own.
const std::vector<FrameSettings>& sweep_frame_settings();
std::string make_payload(const std::string& stream, const FrameSettings& settings);

// Where the parts of a payload made by make_payload lie.
struct PayloadLayout {
  size_t frame_begin = 3;
  size_t frame_header_end = 0;  // first block header
  size_t frame_end = 0;         // first byte of the gap
  bool checksum = false;        // the frame's last 4 bytes are its checksum
};
PayloadLayout payload_layout(const std::string& payload);
