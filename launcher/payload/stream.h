// Decompressing reader over the embedded payload: hands out exactly the
// number of record-stream bytes asked for, decoding one 128 KiB window at a
// time.
#pragma once
#include <stdint.h>
#include "zstd.h"

struct PayloadStream {
  const unsigned char* cursor;  // into the payload array
  ZSTD_DCtx* context;
  ZSTD_inBuffer input;
  ZSTD_outBuffer output;
  bool frame_complete;  // the latest decoder call ended the frame
};

// Checks the three header bytes at stream->cursor and moves past them; a
// mismatch ends the run with the header message.
void payload_check_header(PayloadStream* stream);
// Allocates the output window, creates the context and sets the input window
// to the `input_size` bytes behind the header.
void payload_open(PayloadStream* stream, uint64_t input_size);
// Stores the next n bytes of the record stream at dest, or ends the run.
void payload_read(PayloadStream* stream, void* dest, uint64_t n);
// The same, but a decode error is returned as false instead of ending the
// run, for a caller that must first settle what happened before it.
bool payload_try_read(PayloadStream* stream, void* dest, uint64_t n);
// Decodes what is left of the frame after the end record and drops it, so
// that the library gets to check the frame's content checksum. A mismatch, or
// a frame that does not end, is the decode error.
void payload_finish(PayloadStream* stream);
// Frees the context, then the output window.
void payload_close(PayloadStream* stream);
