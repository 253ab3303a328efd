// Progress bar on standard error while the payload is compressed.
#pragma once
#include <cstdint>

class Progress {
 public:
  // Draws nothing unless `enabled` (the caller checks for a terminal).
  Progress(uint64_t total_bytes, bool enabled);
  ~Progress();
  void advance(uint64_t bytes);
  void finish();

 private:
  void draw();
  uint64_t total_;
  uint64_t done_ = 0;
  int shown_permille_ = -1;
  bool enabled_;
};
