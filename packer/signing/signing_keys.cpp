// The key, certificate and password checks, with OpenSSL.
#include "packer/signing/signing_keys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "packer/signing/openssl_ptr.h"
#include "packer/common/pack_error.h"

namespace fs = std::filesystem;

namespace {

using BioPtr = OpenSslPtr<BIO, BIO_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;

// Opening and reading both report failure through errno, so either one ends in the same PackError
// carrying the system's reason and the path. An empty file is not an error here and comes back as
// an empty string.
std::string read_file(const fs::path& file, const std::string& what) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string content;
  if (fd >= 0) {
    char buffer[4096];
    ssize_t got = 0;
    // A read interrupted by a signal enters the body, appends nothing and is tried again; 0 ends
    // the file. A 5000-byte file arrives as 4096, then 904, then 0.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) content.append(buffer, static_cast<size_t>(got));
    }
    // Saved before close, which may overwrite errno, and put back for the message below.
    const int read_error = got < 0 ? errno : 0;
    ::close(fd);
    if (read_error == 0) return content;
    errno = read_error;
  }
  throw PackError("cannot read " + what + " (" + std::strerror(errno) + ")", file);
}

// The BIO reads straight from `content` without copying it, so the string must outlive the BIO;
// callers keep it in a local declared earlier.
BioPtr memory_bio(const std::string& content) {
  return BioPtr(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
}

// The password as osslsigncode takes it from the file: without the line
// breaks at its end.
std::optional<std::string> read_password(const SigningOptions& options) {
  if (!options.password_file) return std::nullopt;
  std::string password = read_file(*options.password_file, "password file");
  if (password.empty()) throw PackError("password file is empty", *options.password_file);
  // "secret\r\n" becomes "secret". A file holding only a line break passes the check above and
  // yields an empty password, which still counts as given, unlike nullopt.
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  return password;
}

// Holds a reference, so the password must outlive the request. `asked` records that OpenSSL wanted
// a password, which is how check_pem tells an encrypted key from text that is no key.
struct PasswordRequest {
  const std::optional<std::string>& password;
  bool asked = false;
};

// Never falls back to a prompt on the terminal.
int give_password(char* buffer, int size, int, void* user) {
  auto* request = static_cast<PasswordRequest*>(user);
  request->asked = true;
  // -1 makes the decryption fail. A password longer than OpenSSL's buffer is refused rather than
  // cut short.
  if (!request->password || request->password->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, request->password->data(), request->password->size());
  return static_cast<int>(request->password->size());
}

// Call only when a password was read, since password_file is dereferenced unchecked.
std::string wrong_password(const SigningOptions& options) {
  return "wrong password (from " + options.password_file->string() + ") or damaged key";
}

// Needs both cert and key to be set.
void check_pem(const SigningOptions& options, const std::optional<std::string>& password) {
  const std::string cert_text = read_file(*options.cert, "certificate");
  const std::string key_text = read_file(*options.key, "key");

  std::vector<X509Ptr> certs;
  const BioPtr cert_bio = memory_bio(cert_text);
  // Null ends the loop at the end of the text and also at a block that does not parse;
  // certificates read before it still count.
  while (X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)) {
    certs.emplace_back(cert);
  }
  if (certs.empty()) throw PackError("not a PEM certificate", *options.cert);

  PasswordRequest request{password};
  const BioPtr key_bio = memory_bio(key_text);
  const KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, give_password, &request));
  if (!key) {
    if (request.asked && !password) {
      throw PackError("the key is encrypted, give its password with --sign-password-file",
                      *options.key);
    }
    // Asked at this point implies a password was given, because the case without one has already
    // thrown.
    throw PackError(request.asked ? wrong_password(options) : "not a PEM private key", *options.key);
  }
  // Like osslsigncode: the key must belong to one of the file's certificates.
  for (const X509Ptr& cert : certs) {
    if (X509_check_private_key(cert.get(), key.get()) == 1) return;
  }
  throw PackError("the certificate does not belong to the key " + options.key->string(),
                  *options.cert);
}

void check_pkcs12(const SigningOptions& options, const std::optional<std::string>& password) {
  const std::string text = read_file(*options.pkcs12, "PKCS#12 file");
  const BioPtr bio = memory_bio(text);
  const Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) throw PackError("not a PKCS#12 file", *options.pkcs12);
  // Files written by older tools use ciphers that OpenSSL 3 keeps in its
  // legacy provider; osslsigncode loads it too.
  OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
  const char* pass = password ? password->c_str() : "";
  // With no password given, an empty one and an absent one are both tried, as PKCS#12 derives
  // different MAC keys from them. A file without a MAC skips this test, so a bad password shows
  // only when parsing.
  if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), pass, -1) != 1 &&
      !(!password && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1)) {
    if (!password) {
      throw PackError("the PKCS#12 file needs a password, give it with --sign-password-file",
                      *options.pkcs12);
    }
    throw PackError(wrong_password(options), *options.pkcs12);
  }
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  const int parsed = PKCS12_parse(p12.get(), pass, &raw_key, &raw_cert, nullptr);
  // Ownership is taken before the result is looked at, so every throw below frees both objects.
  const KeyPtr key(raw_key);
  const X509Ptr cert(raw_cert);
  if (parsed != 1) throw PackError("cannot decrypt the PKCS#12 file", *options.pkcs12);
  // A successful parse can still leave either one null, and the comparison below needs both.
  if (!key || !cert) throw PackError("the PKCS#12 file holds no key and certificate", *options.pkcs12);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    throw PackError("the PKCS#12 file's certificate does not belong to its key", *options.pkcs12);
  }
}

}  // namespace

// The password file is read first, so its problems are reported before those of the key, even a
// key that needs no password. When pkcs12 is set, cert and key are ignored.
void check_signing_keys(const SigningOptions& options) {
  const std::optional<std::string> password = read_password(options);
  if (options.pkcs12) {
    check_pkcs12(options, password);
  } else {
    check_pem(options, password);
  }
}
