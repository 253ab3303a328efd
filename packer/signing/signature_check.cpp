// Reads the certificate table of a PE32+ image, verifies the signer's
// signature over its signed attributes and recomputes the Authenticode
// digest: the file up to the signature, leaving out the header checksum and
// the certificate table's directory entry, the two fields that signing
// changes.
#include "packer/signing/signature_check.h"

#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "packer/common/le_bytes.h"
#include "packer/signing/openssl_ptr.h"

namespace {

using Pkcs7Ptr = OpenSslPtr<PKCS7, PKCS7_free>;
using DigestInfoPtr = OpenSslPtr<X509_SIG, X509_SIG_free>;
using MdContextPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
// OPENSSL_free is a macro.
void openssl_free_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }
// sk_X509_free is a macro.
void free_certificate_list(STACK_OF(X509) * list) { sk_X509_free(list); }
using SignersPtr = OpenSslPtr<STACK_OF(X509), free_certificate_list>;

// Finds the signature of a PE image held in memory, names its signer and tests whether it still
// fits the file. pe_layout locates the header fields; check_signature hands them to
// read_signature, which unwraps the table entry into a PKCS#7 structure and takes signer,
// signature and digest from it. The certificates and content passed between the helpers belong to
// that structure, so it must outlive them. The helpers throw std::runtime_error, which the public
// functions that read bytes turn into an empty result or a problem text.
constexpr uint32_t certificate_table = 4;
constexpr uint32_t pkcs_signed_data = 0x0002;
constexpr const char* indirect_data_oid = "1.3.6.1.4.1.311.2.1.4";

struct Layout {
  uint64_t checksum_at = 0;
  uint64_t table_entry_at = 0;
  uint64_t table_offset = 0;  // a file offset, unlike the other directories
  uint64_t table_size = 0;
};

// PE32+ and PE32 alike: a payload may carry 32-bit libraries. The two
// differ only in where the data directories start.
std::optional<Layout> pe_layout(const uint8_t* data, size_t size) {
  const LeReader bytes(data, size, "PE image");
  // The size test must stay first: it keeps the reads at 0 and 0x3C inside the data.
  if (size < 0x40 || bytes.u16(0) != 0x5A4D) return std::nullopt;
  // Held in 64 bits, so adding to a 32-bit offset taken from the file cannot wrap around.
  const uint64_t pe = bytes.u32(0x3C);
  if (pe + 4 > size || bytes.u32(pe) != 0x00004550) return std::nullopt;
  // Skips the 4-byte PE signature and the 20-byte file header. With the PE header at 128, the
  // optional header starts at 152, the checksum is at 216, and in PE32+ the directories start at
  // 264 and the table's entry is at 296.
  const uint64_t optional = pe + 24;
  const uint32_t magic = bytes.u16(optional);
  if (magic != 0x20B && magic != 0x10B) return std::nullopt;
  const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  Layout layout;
  layout.checksum_at = optional + 64;
  layout.table_entry_at = directories + 8 * certificate_table;
  // The four bytes before the directories hold their count. Entry 4 exists only when the count is
  // at least 5; otherwise offset and size stay 0 and the image counts as unsigned.
  if (bytes.u32(directories - 4) > certificate_table) {
    layout.table_offset = bytes.u32(layout.table_entry_at);
    layout.table_size = bytes.u32(layout.table_entry_at + 4);
  }
  return layout;
}

std::string name_text(const X509_NAME* name) {
  OpenSslPtr<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  // Without the SPC_EQ flag a name reads "CN=Example" rather than "CN = Example".
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ);
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  // The text still belongs to the BIO, so it is copied before the BIO is freed on return.
  return std::string(text, static_cast<size_t>(length));
}

// The DER element at `at` (tag and length included) and where the next one starts.
struct Element {
  const uint8_t* start;
  // The value starts at start + header, and the next element at start + header + length.
  size_t header, length;
};

// Reads a one-byte tag and a short or long length, and checks that the whole element fits before
// end. For 30 82 01 0A, the 82 announces two length bytes, so length becomes 266 and header 4.
Element der_element(const uint8_t* at, const uint8_t* end) {
  if (end - at < 2) throw std::runtime_error("signed content cut short");
  size_t length = at[1], header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow.
    if (count == 0 || count > 4 || static_cast<size_t>(end - at) < 2 + count) {
      throw std::runtime_error("signed content has a bad length");
    }
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | at[2 + i];
    header += count;
  }
  // Written as a subtraction, which cannot wrap: the checks above ensure that the header fits.
  if (static_cast<size_t>(end - at) - header < length) throw std::runtime_error("signed content cut short");
  return {at, header, length};
}

// The signed content's DER: SpcIndirectDataContent ::= SEQUENCE { data,
// messageDigest DigestInfo }.
const ASN1_STRING* signed_content(PKCS7* p7) {
  PKCS7* content = p7->d.sign->contents;
  char oid[64] = {};
  // The last argument asks for the dotted number instead of a name. Without content the text stays
  // empty, so the comparison below fails before content is dereferenced.
  if (content != nullptr) OBJ_obj2txt(oid, sizeof oid, content->type, 1);
  if (std::strcmp(oid, indirect_data_oid) != 0 || content->d.other == nullptr ||
      content->d.other->type != V_ASN1_SEQUENCE) {
    throw std::runtime_error("the signature holds no Authenticode content");
  }
  return content->d.other->value.sequence;
}

// Enters the outer SEQUENCE, steps over its first element whole and parses what follows as the
// DigestInfo. The length checks in der_element keep digest_at from passing end.
DigestInfoPtr signed_digest(PKCS7* p7) {
  const ASN1_STRING* sequence = signed_content(p7);
  const uint8_t* begin = ASN1_STRING_get0_data(sequence);
  const uint8_t* end = begin + ASN1_STRING_length(sequence);
  const Element outer = der_element(begin, end);
  const uint8_t* inner = outer.start + outer.header;
  const Element data = der_element(inner, end);
  const uint8_t* digest_at = data.start + data.header + data.length;
  const long remaining = end - digest_at;
  DigestInfoPtr info(d2i_X509_SIG(nullptr, &digest_at, remaining));
  if (!info) throw std::runtime_error("the signature's digest cannot be read");
  return info;
}

// Hashes three ranges around the two fields left out. With the checksum at 216 and the table's
// entry at 296, these are 0 to 216, 220 to 296, and 304 to the table's offset, each end excluded.
// The caller must already have checked that the table starts behind its entry and lies in the
// file, or the last subtraction would wrap.
bool digest_matches(const uint8_t* data, const Layout& layout, const X509_SIG* info,
                    std::string& digest_name) {
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* expected = nullptr;
  X509_SIG_get0(info, &algorithm, &expected);
  const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
  if (md == nullptr) throw std::runtime_error("the signature uses an unknown digest");
  // Set before the comparison, so that describe can name the digest on a mismatch too.
  digest_name = OBJ_nid2sn(EVP_MD_get_type(md));
  const MdContextPtr context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), md, nullptr);
  EVP_DigestUpdate(context.get(), data, layout.checksum_at);
  EVP_DigestUpdate(context.get(), data + layout.checksum_at + 4,
                   layout.table_entry_at - layout.checksum_at - 4);
  EVP_DigestUpdate(context.get(), data + layout.table_entry_at + 8,
                   layout.table_offset - layout.table_entry_at - 8);
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned int actual_size = 0;
  EVP_DigestFinal_ex(context.get(), actual, &actual_size);
  // Lengths are compared first, so memcmp never reads past the end of the stored digest.
  return static_cast<int>(actual_size) == ASN1_STRING_length(expected) &&
         std::memcmp(actual, ASN1_STRING_get0_data(expected), actual_size) == 0;
}

// The signer's own signature, the check that a stored digest alone is not:
// the signed attributes must hold the content type and the digest of the
// signed content (its value, without the SEQUENCE's tag and length, as
// Authenticode hashes it), and the signature over those attributes (encoded
// as a SET OF) must verify with the signer certificate's key. Whether that
// certificate is trusted is not judged here.
bool signature_verifies(PKCS7* p7, X509* signer) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  // With exactly one signer info, the certificate from first_signer and the info checked here
  // belong together.
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return false;
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  const EVP_MD* md = EVP_get_digestbyobj(info->digest_alg->algorithm);
  if (md == nullptr || info->auth_attr == nullptr) return false;

  const ASN1_STRING* sequence = signed_content(p7);
  // The content type attribute must equal the type of the content actually held, so signed
  // attributes cannot be paired with content of another type.
  ASN1_TYPE* content_type = PKCS7_get_signed_attribute(info, NID_pkcs9_contentType);
  if (content_type == nullptr || content_type->type != V_ASN1_OBJECT ||
      OBJ_cmp(content_type->value.object, p7->d.sign->contents->type) != 0) {
    return false;
  }
  const ASN1_OCTET_STRING* message_digest = PKCS7_digest_from_attributes(info->auth_attr);
  if (message_digest == nullptr) return false;
  const uint8_t* begin = ASN1_STRING_get0_data(sequence);
  const Element outer = der_element(begin, begin + ASN1_STRING_length(sequence));
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned int actual_size = 0;
  if (EVP_Digest(outer.start + outer.header, outer.length, actual, &actual_size, md, nullptr) != 1 ||
      static_cast<int>(actual_size) != ASN1_STRING_length(message_digest) ||
      std::memcmp(actual, ASN1_STRING_get0_data(message_digest), actual_size) != 0) {
    return false;
  }

  unsigned char* attributes = nullptr;
  // Inside the message the attributes carry a context tag, but the signature covers them under the
  // SET OF tag, so they are encoded anew. Given a null pointer, the call allocates the buffer,
  // which owned then frees.
  const int attributes_size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(info->auth_attr),
                                            &attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (attributes_size <= 0) return false;
  const OpenSslPtr<unsigned char, openssl_free_bytes> owned(attributes);
  const MdContextPtr context(EVP_MD_CTX_new());
  // OpenSSL may report failure as 0 or as a negative number, so each result is compared with 1.
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, X509_get0_pubkey(signer)) == 1 &&
         EVP_DigestVerify(context.get(), ASN1_STRING_get0_data(info->enc_digest),
                          static_cast<size_t>(ASN1_STRING_length(info->enc_digest)), attributes,
                          static_cast<size_t>(attributes_size)) == 1;
}

// The PKCS#7 SignedData of a certificate table's first entry
// (WIN_CERTIFICATE: length, revision, type, then the signature).
Pkcs7Ptr table_signature(const uint8_t* table, size_t size) {
  const LeReader bytes(table, size, "certificate table");
  if (size < 8) throw std::runtime_error("the certificate table holds no PKCS#7 signature");
  const uint32_t length = bytes.u32(0);
  // The entry's length includes its own 8-byte header: a length of 1508 leaves 1500 bytes of DER.
  // A length below 8 would make the subtraction below wrap.
  if (bytes.u16(6) != pkcs_signed_data || length < 8 || length > size) {
    throw std::runtime_error("the certificate table holds no PKCS#7 signature");
  }
  const uint8_t* der = bytes.span(8, length - 8);
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &der, length - 8));
  if (!p7 || !PKCS7_type_is_signed(p7.get())) throw std::runtime_error("the signature cannot be read");
  return p7;
}

// The first signer's certificate; it lives as long as `p7`.
X509* first_signer(PKCS7* p7) {
  // The list is new but its certificates belong to p7, so SignersPtr frees the list alone.
  const SignersPtr signers(PKCS7_get0_signers(p7, nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) < 1) {
    throw std::runtime_error("the signature does not hold its signer's certificate");
  }
  return sk_X509_value(signers.get(), 0);
}

// Given a null pointer, i2d_X509 allocates the buffer; the bytes are copied out and the buffer
// freed. A failed encoding gives an empty vector, not an exception.
std::vector<uint8_t> certificate_der(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return {};
  const OpenSslPtr<unsigned char, openssl_free_bytes> owned(der);
  return std::vector<uint8_t>(der, der + length);
}

// Fills check step by step, so a throw leaves the fields set before it. Signer and issuer come
// before the verification, and thus remain available when the content or digest cannot be read.
void read_signature(const uint8_t* data, size_t size, const Layout& layout, SignatureCheck& check) {
  // These bounds are what table_signature and digest_matches rely on. The sum of the two 32-bit
  // values is formed in 64 bits and cannot overflow.
  if (layout.table_offset < layout.table_entry_at + 8 || layout.table_size < 8 ||
      layout.table_offset + layout.table_size > size) {
    throw std::runtime_error("the certificate table lies outside the file");
  }
  const Pkcs7Ptr p7 = table_signature(data + layout.table_offset, layout.table_size);
  X509* signer = first_signer(p7.get());
  check.signer_certificate = certificate_der(signer);
  check.signer = name_text(X509_get_subject_name(signer));
  check.issuer = name_text(X509_get_issuer_name(signer));
  check.signature_verifies = signature_verifies(p7.get(), signer);
  const DigestInfoPtr info = signed_digest(p7.get());
  check.digest_matches = digest_matches(data, layout, info.get(), check.digest_name);
}

}  // namespace

// The two try blocks separate the outcomes: a failure in the headers means no PE image, while one
// in the signature still returns a result, with is_signed set and the reason in problem.
std::optional<SignatureCheck> check_signature(const uint8_t* data, size_t size) {
  std::optional<Layout> layout;
  try {
    layout = pe_layout(data, size);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (!layout) return std::nullopt;
  SignatureCheck check;
  if (layout->table_offset == 0 && layout->table_size == 0) return check;
  check.is_signed = true;
  try {
    read_signature(data, size, *layout, check);
  } catch (const std::runtime_error& error) {
    check.problem = error.what();
  }
  return check;
}

// An unsigned image gives offset and size 0, not an empty optional. The table's place is not
// checked against size, since RecordSignatureProbe passes only the start of a file and the table
// may lie beyond it.
std::optional<CertificateTable> certificate_table(const uint8_t* data, size_t size) {
  try {
    const std::optional<Layout> layout = pe_layout(data, size);
    if (!layout) return std::nullopt;
    return CertificateTable{layout->table_offset, layout->table_size};
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::vector<uint8_t> signer_certificate(const uint8_t* table, size_t size) {
  try {
    const Pkcs7Ptr p7 = table_signature(table, size);
    // The DER is a copy, so it stays valid after p7 is freed.
    return certificate_der(first_signer(p7.get()));
  } catch (const std::runtime_error&) {
    return {};
  }
}

// The order of the tests matters: with a problem set, later fields may be unfilled, and the digest
// is reported only once the signature that vouches for it verifies.
std::string describe(const SignatureCheck& check) {
  if (!check.is_signed) return "not signed";
  if (!check.problem.empty()) return "signed, but " + check.problem;
  if (!check.signature_verifies) {
    return "signature does not verify: it names " + check.signer + " (issued by " + check.issuer +
           ") as signer, but the signed attributes or their signature were changed";
  }
  return "signed by " + check.signer + " (issued by " + check.issuer + "); its " +
         check.digest_name + " digest " +
         (check.digest_matches ? "matches the file" : "does not match the file: changed after signing");
}
