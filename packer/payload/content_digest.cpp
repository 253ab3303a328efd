// XXH64 from the xxhash.h that zstd's source ships, compiled inline here.
#include "packer/payload/content_digest.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

struct ContentDigest::State {
  XXH64_state_t xxh;
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) { reset(); }
ContentDigest::~ContentDigest() = default;

void ContentDigest::reset() { XXH64_reset(&state_->xxh, 0); }

// Pieces may be cut anywhere without changing the result. An empty piece is skipped, so its
// pointer, which may be null, never reaches the hash.
void ContentDigest::update(const void* bytes, size_t count) {
  if (count) XXH64_update(&state_->xxh, bytes, count);
}

uint64_t ContentDigest::value() const { return XXH64_digest(&state_->xxh); }

// Same seed as reset(), so both routes agree on the same bytes.
uint64_t content_digest(const void* bytes, size_t count) { return XXH64(bytes, count, 0); }
