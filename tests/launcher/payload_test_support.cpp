// Payload building blocks for the target tests.
#include "payload_test_support.h"
#include <windows.h>
#include <filesystem>
#include <random>
#include <stdexcept>
#include "formats/payload_format.h"
#include "zstd.h"

// Builds payloads from the inside out: records become a Zstandard frame, made by the real
// compressor or by hand, and the frame is wrapped in header, zero gap and trailing offset. The
// result is opened in process through open_stream, or written to a temporary file for a separate
// probe process. Failing to compress, or to open or write a file, throws, so a broken setup stops
// the test.
std::string record_bytes(const std::wstring& name, const std::string& data) {
  std::string out;
  for (wchar_t unit : name) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  // Two zero bytes end the name, which is why end_record, an empty name, is these two bytes alone.
  out.append(2, '\0');
  uint64_t size = data.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>(size >> (8 * i));
  return out + data;
}

std::string end_record() { return std::string(2, '\0'); }

std::string random_bytes(size_t size, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every run and
  // a failure can be repeated.
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

std::string compress_frame(const std::string& content, const FrameSettings& settings) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, settings.level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, settings.window_log);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, settings.checksum);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, settings.content_size);
  if (settings.content_size) ZSTD_CCtx_setPledgedSrcSize(context, content.size());
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  ZSTD_inBuffer in = {content.data(), content.size(), 0};
  ZSTD_outBuffer out = {frame.data(), frame.size(), 0};
  // Streaming without a pledged size keeps the window as set instead of
  // shrinking it to the content.
  size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  // The buffer holds the worst case, so one call must finish the frame; a nonzero rest counts as
  // failure. The context is already freed here, so throwing does not leak it.
  if (ZSTD_isError(left) || left != 0) throw std::runtime_error("compression failed");
  frame.resize(out.pos);
  return frame;
}

std::string raw_frame(const std::string& content, uint8_t window_descriptor) {
  constexpr size_t max_block = 131072;
  std::string frame = "\x28\xB5\x2F\xFD";
  frame += static_cast<char>(0xC0);  // 8-byte content size, not single segment
  frame += static_cast<char>(window_descriptor);
  for (int i = 0; i < 8; ++i) frame += static_cast<char>(uint64_t{content.size()} >> (8 * i));
  size_t at = 0;
  do {
    size_t size = std::min(max_block, content.size() - at);
    // Bit 0 marks the last block, bits 1 and 2 stay 0 for a raw block and the size starts at bit
    // 3. Content of 131073 bytes gives the headers 00 00 10 and 09 00 00.
    uint32_t header = static_cast<uint32_t>(size << 3) | (at + size == content.size() ? 1 : 0);
    for (int i = 0; i < 3; ++i) frame += static_cast<char>(header >> (8 * i));
    frame += content.substr(at, size);
    at += size;
  } while (at < content.size());
  return frame;
}

// Walks from the frame header, block by block, to the header of block index, counted from 0. It
// does not look for the last block, so index must lie within the frame. For raw_frame's output,
// block 0 is at 5 + 1 + 0 + 8 = 14.
size_t block_header_offset(const std::string& frame, int index) {
  uint8_t descriptor = static_cast<uint8_t>(frame[4]);
  bool single_segment = descriptor & 0x20;
  const size_t dictionary_id_sizes[] = {0, 1, 2, 4};
  const size_t content_size_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
  size_t at = 5 + (single_segment ? 0 : 1) + dictionary_id_sizes[descriptor & 3] +
              content_size_sizes[descriptor >> 6];
  for (; index > 0; --index) {
    uint32_t header = static_cast<uint8_t>(frame[at]) | static_cast<uint8_t>(frame[at + 1]) << 8 |
                      static_cast<uint8_t>(frame[at + 2]) << 16;
    // A run-length block stores a single byte whatever size its header gives.
    bool rle = ((header >> 1) & 3) == 1;
    at += 3 + (rle ? 1 : header >> 3);
  }
  return at;
}

std::string wrap_payload(const std::string& frame) {
  std::string payload(reinterpret_cast<const char*>(payload_format::header),
                      payload_format::header_size);
  payload += frame;
  // The outer remainder turns a full alignment step into no padding when the frame already ends
  // aligned.
  payload.append((payload_format::trailer_alignment - payload.size() % payload_format::trailer_alignment) %
                     payload_format::trailer_alignment,
                 '\0');
  uint64_t offset = payload.size();
  for (int i = 0; i < 8; ++i) payload += static_cast<char>(offset >> (8 * i));
  return payload;
}

// The stream keeps pointing into payload, so the caller must keep the string alive and unchanged
// until the last read. Gap and trailer count as input too.
void open_stream(PayloadStream* stream, const std::string& payload) {
  stream->cursor = reinterpret_cast<const unsigned char*>(payload.data());
  payload_check_header(stream);
  payload_open(stream, payload.size() - payload_format::header_size);
}

uint32_t fnv1a(const std::string& bytes) {
  uint32_t hash = 2166136261u;
  // Unsigned, or bytes from 0x80 up could be sign-extended and the hash would differ from the
  // probe's.
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}

std::string read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + narrow(path));
  std::string data;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) data.append(buffer, got);
  CloseHandle(file);
  return data;
}

void write_file(const std::wstring& path, const std::string& data) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + narrow(path));
  DWORD written = 0;
  BOOL ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != data.size()) throw std::runtime_error("cannot write " + narrow(path));
}

std::wstring fresh_temp_dir(const std::wstring& tag) {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring dir = std::wstring(temp, length) + L"qorvel-" + tag + L"-" +
                     std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  remove_tree(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Errors are dropped, so a path that does not exist is fine, as fresh_temp_dir relies on.
void remove_tree(const std::wstring& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

ProcessResult run_payload_probe(const std::wstring& scenario, const std::string& payload,
                                const std::wstring& args) {
  std::wstring dir = fresh_temp_dir(L"probe-payload");
  std::wstring file = dir + L"\\payload.bin";
  write_file(file, payload);
  // The args string goes in as it stands, so callers quote any paths in it themselves; scenario
  // and file become the probe's first two arguments.
  ProcessResult result = run_program(quote_argument(program_dir() + L"\\payload_probe.exe") + L" " +
                                     scenario + L" " + quote_argument(file) + L" " + args);
  remove_tree(dir);
  return result;
}
