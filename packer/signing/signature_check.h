// What `list` says about an executable's Authenticode signature: who signed
// it, whether the signature verifies, and whether the digest it holds is
// still that of the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct SignatureCheck {
  bool is_signed = false;
  std::string signer;   // the signing certificate's subject
  std::string issuer;   // and its issuer
  // The signer's signature over the signed attributes verifies with its
  // certificate's key, and those attributes hold the signed content's digest.
  bool signature_verifies = false;
  std::string digest_name;  // e.g. "SHA256"
  bool digest_matches = false;
  std::string problem;  // set when a signature is there but cannot be read
};

// None for data that is not a PE32+ image (a payload file, say).
std::optional<SignatureCheck> check_signature(const uint8_t* data, size_t size);

// One line for `list`.
std::string describe(const SignatureCheck& check);
