// The payload stream reader: header check, the decoder around one 128 KiB
// output window, and the rule for when to ask the decoder for more.
#include "launcher/payload/stream.h"
#include "launcher/diag/messages.h"
#include "launcher/diag/report.h"
#include "formats/payload_format.h"
#include "launcher/rt/rt.h"

namespace {
// Reads at least this long skip the window when it is empty.
constexpr uint64_t direct_read_size = 16384;
}  // namespace

void payload_check_header(PayloadStream* stream) {
  for (uint64_t i = 0; i < payload_format::header_size; ++i) {
    if (stream->cursor[i] != payload_format::header[i]) fail_plain(messages::data_header);
  }
  stream->cursor += payload_format::header_size;
}

void payload_open(PayloadStream* stream, uint64_t input_size) {
  void* window = rt::malloc(payload_format::output_window_size);
  if (!window) fail_plain(messages::allocate_memory);
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (!context) fail_plain(messages::allocate_memory);
  stream->input = {stream->cursor, static_cast<size_t>(input_size), 0};
  stream->output = {window, 0, 0};
  stream->context = context;
}

void payload_read(PayloadStream* stream, void* dest, uint64_t n) {
  if (!payload_try_read(stream, dest, n)) fail_plain(messages::decode_data);
}

bool payload_try_read(PayloadStream* stream, void* dest, uint64_t n) {
  if (n == 0) return true;
  unsigned char* out = static_cast<unsigned char*>(dest);
  ZSTD_outBuffer& window = stream->output;
  // Only a call made for this request counts: it says the decoder may still
  // hold decoded bytes although it has taken all the input.
  bool output_filled = false;
  while (n > 0) {
    size_t available = window.size - window.pos;
    if (available > 0) {
      size_t take = n < available ? static_cast<size_t>(n) : available;
      __builtin_memcpy(out, static_cast<unsigned char*>(window.dst) + window.pos, take);
      window.pos += take;
      out += take;
      n -= take;
      continue;
    }
    if (stream->input.pos >= stream->input.size && !output_filled) return false;
    // A long read that the window has nothing left for, a file's contents
    // as a rule, is decoded straight into its destination: one copy of
    // every byte fewer. Never a frame's first call: given room for the whole
    // frame, the decoder would take it in one pass, past its window limit.
    const bool direct =
        n >= direct_read_size && stream->input.pos > 0 && !stream->frame_complete;
    ZSTD_outBuffer target = {out, static_cast<size_t>(n), 0};
    if (!direct) target = {window.dst, payload_format::output_window_size, 0};
    // The result is an error, 0 for a frame that is complete, or a hint about
    // the input the decoder wants next, of no use here with all input at hand.
    size_t result = ZSTD_decompressStream(stream->context, &target, &stream->input);
    output_filled = target.pos == target.size;
    if (ZSTD_isError(result)) return false;
    stream->frame_complete = result == 0;
    if (direct) {
      out += target.pos;
      n -= target.pos;
    } else {
      window.size = target.pos;
      window.pos = 0;
    }
  }
  return true;
}

void payload_finish(PayloadStream* stream) {
  ZSTD_outBuffer& window = stream->output;
  while (!stream->frame_complete) {
    size_t consumed = stream->input.pos;
    window.pos = 0;
    window.size = payload_format::output_window_size;
    size_t result = ZSTD_decompressStream(stream->context, &window, &stream->input);
    if (ZSTD_isError(result)) fail_plain(messages::decode_data);
    stream->frame_complete = result == 0;  // with its checksum verified
    // No input taken and nothing produced: the frame breaks off.
    if (!stream->frame_complete && window.pos == 0 && stream->input.pos == consumed)
      fail_plain(messages::decode_data);
  }
  window.size = 0;
  window.pos = 0;
}

void payload_close(PayloadStream* stream) {
  ZSTD_freeDCtx(stream->context);
  stream->context = nullptr;
  rt::free(stream->output.dst);
  stream->output = {nullptr, 0, 0};
}
