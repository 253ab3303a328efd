// The digest of a file's contents that a launcher built with
// --reuse-check contents compares every file of its reused directory with:
// XXH64, seed 0. It guards against damage (a cleaner, a disk, a power cut),
// not against an attacker, whom the directory's owner and access list keep
// out; so a fast non-cryptographic hash is enough, and XXH64 reads several
// gigabytes a second, far faster than the disk delivers the files. The
// launcher's zstd decoder carries the same implementation already.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class ContentDigest {
 public:
  ContentDigest();
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;
  void reset();
  void update(const void* bytes, size_t count);
  uint64_t value() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of one buffer.
uint64_t content_digest(const void* bytes, size_t count);
