// The sweep's application files and its sound payloads.
#include "sweep_payloads.h"
#include <random>
#include <stdexcept>
#include "zstd.h"

namespace {

// Bytes that zstd compresses to roughly two thirds: skewed symbols with few
// repeats, so the file spans several compressed (not raw) blocks.
std::string noisy_data(size_t size, uint32_t seed) {
  // The standard fixes this generator's output, so a seed gives the same bytes with every library.
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) {
    uint32_t r = generator();
    // About 78% of the bytes (200 of 256) fall on the 48 values 0x30 to 0x5F; the rest take any
    // value from bits 16 to 23.
    c = static_cast<char>((r & 0xFF) < 200 ? 0x30 + (r >> 8) % 48 : r >> 16);
  }
  return out;
}

std::string text(size_t size) {
  static const std::string words = "alpha beta gamma delta lantern marrow field window ";
  std::string out;
  while (out.size() < size) out += words;
  out.resize(size);
  return out;
}

}  // namespace

std::vector<AppFile> sweep_app_files(const std::string& main_library) {
  // The main library must stay first, because the oracle takes the first record for it. At 400000
  // bytes the noise exceeds three blocks of 131072.
  return {{L"sweep_app.dll", main_library},
          {L"data\\noise.bin", noisy_data(400000, 20260611)},
          {L"data\\sub\\notes.txt", text(2500)},
          {L"empty.bin", ""},
          {L"readme.txt", text(120)}};
}

std::string record_stream(const std::vector<AppFile>& files) {
  std::string stream;
  for (const AppFile& file : files) stream += record_bytes(file.name, file.data);
  return stream + end_record();
}

const std::vector<FrameSettings>& sweep_frame_settings() {
  static const std::vector<FrameSettings> settings = {
      {.level = 3, .window_log = 0, .checksum = true, .content_size = true},
      {.level = 7, .window_log = 22, .checksum = false, .content_size = false},
  };
  return settings;
}

std::string make_payload(const std::string& stream, const FrameSettings& settings) {
  return wrap_payload(compress_frame(stream, settings));
}

// Needs at least the 3 bytes before the frame, as the subtraction is unsigned.
PayloadLayout payload_layout(const std::string& payload) {
  PayloadLayout layout;
  const char* frame = payload.data() + layout.frame_begin;
  size_t available = payload.size() - layout.frame_begin;
  size_t header = ZSTD_frameHeaderSize(frame, available);
  // Finds the frame's end from its block headers without decoding; the checksum is counted in,
  // what follows the frame is not.
  size_t size = ZSTD_findFrameCompressedSize(frame, available);
  // zstd returns errors as huge sizes, so both are checked before they become offsets.
  if (ZSTD_isError(header) || ZSTD_isError(size)) throw std::runtime_error("not a sound payload");
  layout.frame_header_end = layout.frame_begin + header;
  layout.frame_end = layout.frame_begin + size;
  // Byte 4, after the magic number, is the frame header descriptor; its bit 2 is the checksum
  // flag.
  layout.checksum = (static_cast<uint8_t>(frame[4]) & 0x04) != 0;
  return layout;
}
