// Whether a payload record is a PE image and who signed it, judged from the
// record's bytes as `list` decodes them: only the headers and the
// certificate table are kept, so memory does not grow with the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "packer/signing/signature_check.h"

enum class RecordSigning { not_an_image, unsigned_image, signed_image };

class RecordSignatureProbe {
 public:
  // The record's bytes in order, `offset` counting from its first.
  void feed(uint64_t offset, const uint8_t* bytes, size_t count);
  // After the record's last byte; the probe is then ready for the next
  // record. For a signed image, `signer` gets its signer's certificate
  // (DER), empty when it cannot be read.
  RecordSigning finish(std::vector<uint8_t>& signer);

 private:
  void locate_table();

  std::vector<uint8_t> head_;
  bool located_ = false;
  std::optional<CertificateTable> table_;
  std::vector<uint8_t> table_bytes_;  // sized when the table is kept
};
