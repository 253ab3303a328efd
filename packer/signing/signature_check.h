// What `list` says about an executable's Authenticode signature: who signed
// it, whether the signature verifies, and whether the digest it holds is
// still that of the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SignatureCheck {
  bool is_signed = false;
  std::string signer;   // the signing certificate's subject
  std::string issuer;   // and its issuer
  std::vector<uint8_t> signer_certificate;  // DER
  // The signer's signature over the signed attributes verifies with its
  // certificate's key, and those attributes hold the signed content's digest.
  bool signature_verifies = false;
  std::string digest_name;  // e.g. "SHA256"
  bool digest_matches = false;
  std::string problem;  // set when a signature is there but cannot be read
};

// None for data that is not a PE image (a payload file, say).
std::optional<SignatureCheck> check_signature(const uint8_t* data, size_t size);

// Where a PE image (PE32 or PE32+) keeps its Authenticode signature: a file
// offset and size, both 0 when it has none. None for data that is not a PE
// image: MZ, then the PE header where the DOS header points. Only the
// headers need be in `data`.
struct CertificateTable {
  uint64_t offset = 0, size = 0;
  bool present() const { return offset != 0 || size != 0; }
};
std::optional<CertificateTable> certificate_table(const uint8_t* data, size_t size);

// The DER of the first signer's certificate in a certificate table's
// bytes; empty when they hold no signature that can be read.
std::vector<uint8_t> signer_certificate(const uint8_t* table, size_t size);

// One line for `list`.
std::string describe(const SignatureCheck& check);
