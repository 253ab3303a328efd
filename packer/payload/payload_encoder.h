// Produces payload bytes around a record stream: "VQZ", one zstd frame that
// holds whatever record-stream bytes it is fed, the zero gap and the
// trailer. It knows nothing of records, so tests can feed it damaged ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "packer/common/output_file.h"

struct CompressionOptions {
  int level = 19;
  bool long_distance = false;  // window 2^27 and long-distance matching
  bool checksum = true;
  unsigned threads = 0;  // compression workers; 0 means one per core
};

// Zeros between the frame and the trailer so that the trailer's offset
// (header + frame + gap) is a multiple of 8.
uint64_t gap_length(uint64_t frame_size);

class PayloadEncoder {
 public:
  PayloadEncoder(OutputFile& out, const CompressionOptions& options);
  ~PayloadEncoder();
  PayloadEncoder(const PayloadEncoder&) = delete;
  PayloadEncoder& operator=(const PayloadEncoder&) = delete;

  void write(const void* data, size_t size);
  // Ends the frame, writes gap and trailer; returns the payload's length.
  uint64_t finish();

 private:
  void compress(const void* data, size_t size, bool last);
  struct ContextDeleter {
    void operator()(void* context) const;
  };
  OutputFile& out_;
  std::unique_ptr<void, ContextDeleter> context_;
  std::vector<uint8_t> buffer_;
  uint64_t frame_size_ = 0;
};
