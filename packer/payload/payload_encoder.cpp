// Streaming zstd compression into the payload layout.
#include "packer/payload/payload_encoder.h"

#include <algorithm>
#include <string>
#include <thread>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams: a level's default window
#include <zstd.h>

#include "packer/common/pack_error.h"
#include "formats/payload_format.h"

namespace {

// The header keeps the context as a void pointer and so needs no zstd.h; this is the one place
// that casts it back.
ZSTD_CCtx* cctx(void* context) { return static_cast<ZSTD_CCtx*>(context); }

// zstd returns errors inside the size_t result, so every call whose result matters goes through
// here. Other values pass unchanged.
void check(size_t result, const std::string& what) {
  if (ZSTD_isError(result)) {
    throw PackError(what + " (" + ZSTD_getErrorName(result) + ")");
  }
}

void set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, const std::string& what) {
  check(ZSTD_CCtx_setParameter(context, parameter, value), "compressor refuses " + what);
}

// The launcher's decoder accepts windows up to 2^27. The level's own window
// for an input of unknown size is kept when it is smaller, so fast levels
// stay light.
int window_log(const CompressionOptions& options) {
  if (options.long_distance) return static_cast<int>(payload_format::max_window_log);
  // The two zeros stand for an unknown input size and no dictionary. A level whose window log is
  // 23 keeps 23.
  const ZSTD_compressionParameters params = ZSTD_getCParams(options.level, 0, 0);
  return static_cast<int>(std::min<unsigned>(params.windowLog, payload_format::max_window_log));
}

int worker_count(const CompressionOptions& options) {
  // Never 0: with one worker or more zstd promises the same frame whatever
  // the count, while 0 (single-threaded mode) cuts blocks differently.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(options.threads == 0 ? cores : options.threads);
}

void write_le64(OutputFile& out, uint64_t value) {
  uint8_t bytes[8];
  // Shifting gives little-endian order on any host: 0x0102 is written as 02 01 and six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  out.write(bytes, sizeof bytes);
}

}  // namespace

uint64_t gap_length(uint64_t frame_size) {
  const uint64_t used = payload_format::header_size + frame_size;
  // With the 3-byte header a frame of 10 bytes uses 13; 13 % 8 is 5, so 3 zeros bring the trailer
  // to offset 16. The outer remainder turns a gap of 8 into 0 when the frame already ends on a
  // multiple, as 13 bytes do.
  return (payload_format::trailer_alignment - used % payload_format::trailer_alignment) %
         payload_format::trailer_alignment;
}

void PayloadEncoder::ContextDeleter::operator()(void* context) const {
  ZSTD_freeCCtx(cctx(context));
}

PayloadEncoder::PayloadEncoder(OutputFile& out, const CompressionOptions& options)
    : out_(out), context_(ZSTD_createCCtx()), buffer_(ZSTD_CStreamOutSize()) {
  if (!context_) throw PackError("out of memory creating the compressor");
  ZSTD_CCtx* context = cctx(context_.get());
  set(context, ZSTD_c_compressionLevel, options.level, "level " + std::to_string(options.level));
  set(context, ZSTD_c_windowLog, window_log(options), "the window size");
  set(context, ZSTD_c_enableLongDistanceMatching, options.long_distance ? 1 : 0,
      "long-distance matching");
  set(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0, "the checksum setting");
  set(context, ZSTD_c_contentSizeFlag, 0, "the content size setting");
  set(context, ZSTD_c_dictIDFlag, 0, "the dictionary setting");
  const int workers = worker_count(options);
  // A libzstd built without thread support refuses even one worker, so this gets its own message.
  check(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, workers),
        "libzstd cannot compress with " + std::to_string(workers) + " threads");
  // Written last, so a refused setting throws before the output has received a byte.
  out_.write(payload_format::header, payload_format::header_size);
}

PayloadEncoder::~PayloadEncoder() = default;

void PayloadEncoder::write(const void* data, size_t size) { compress(data, size, false); }

void PayloadEncoder::compress(const void* data, size_t size, bool last) {
  ZSTD_inBuffer input{data, size, 0};
  const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
  while (true) {
    ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
    const size_t remaining = ZSTD_compressStream2(cctx(context_.get()), &output, &input, mode);
    check(remaining, "compression failed");
    out_.write(buffer_.data(), output.pos);
    frame_size_ += output.pos;
    // While feeding, a round is done once the input is consumed, though zstd may still hold some
    // of it back. When ending, the input is empty and says nothing; only a result of 0 means that
    // the held bytes and the frame's end have all come out, which can take several rounds of the
    // buffer.
    const bool done = last ? remaining == 0 : input.pos == input.size;
    if (done) return;
  }
}

// Call this once, after the last write(): the destructor does not end the frame, and a later
// write() would start a second frame behind the trailer.
uint64_t PayloadEncoder::finish() {
  compress(nullptr, 0, true);
  const uint64_t gap = gap_length(frame_size_);
  // One alignment unit of zeros is enough, since the gap is always shorter than that.
  const uint8_t zeros[payload_format::trailer_alignment] = {};
  out_.write(zeros, gap);
  // The offset counts from the first header byte, not from the start of the output file. A 10-byte
  // frame gives 3 + 10 + 3 = 16, and the payload is 24 bytes long.
  const uint64_t trailer_offset = payload_format::header_size + frame_size_ + gap;
  write_le64(out_, trailer_offset);
  return trailer_offset + payload_format::trailer_size;
}
