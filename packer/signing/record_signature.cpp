// Keeping a record's headers and certificate table as its bytes go by.
#include "packer/signing/record_signature.h"

#include <algorithm>

namespace {

// Enough for the DOS and PE headers of any image a linker writes.
constexpr size_t head_limit = 64 * 1024;
// A signature with its chain is a few KiB; a table larger than this is
// counted as signed by a signer that cannot be named.
constexpr uint64_t table_limit = 1024 * 1024;

// Copies what of [from, from + count) lies in the table at `table` into
// `out`, which holds the whole table.
void copy_overlap(uint64_t from, const uint8_t* bytes, size_t count, const CertificateTable& table,
                  std::vector<uint8_t>& out) {
  const uint64_t start = std::max(from, table.offset);
  const uint64_t end = std::min(from + count, table.offset + out.size());
  if (start < end) std::copy(bytes + (start - from), bytes + (end - from), out.begin() + (start - table.offset));
}

}  // namespace

void RecordSignatureProbe::locate_table() {
  located_ = true;
  table_ = certificate_table(head_.data(), head_.size());
  if (table_ && table_->present() && table_->size <= table_limit) table_bytes_.assign(table_->size, 0);
}

void RecordSignatureProbe::feed(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (offset < head_limit) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(count, head_limit - offset));
    head_.insert(head_.end(), bytes, bytes + take);
    if (head_.size() == head_limit) locate_table();
  }
  // The part inside the head is copied from the head at the end.
  if (!located_ || table_bytes_.empty() || offset + count <= head_limit) return;
  const uint64_t skip = offset < head_limit ? head_limit - offset : 0;
  copy_overlap(offset + skip, bytes + skip, count - static_cast<size_t>(skip), *table_, table_bytes_);
}

RecordSigning RecordSignatureProbe::finish(std::vector<uint8_t>& signer) {
  if (!located_) locate_table();
  RecordSigning result = RecordSigning::not_an_image;
  signer.clear();
  if (table_) {
    result = table_->present() ? RecordSigning::signed_image : RecordSigning::unsigned_image;
    if (!table_bytes_.empty()) {
      copy_overlap(0, head_.data(), head_.size(), *table_, table_bytes_);
      signer = signer_certificate(table_bytes_.data(), table_bytes_.size());
    }
  }
  head_.clear();
  located_ = false;
  table_.reset();
  table_bytes_.clear();
  return result;
}
