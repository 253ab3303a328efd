// Authenticode signing of a launcher executable with osslsigncode: the
// options shared by `build` and `sign`, the checks made before anything is
// written, and the signing itself.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "packer/cli/cli_args.h"

struct SigningOptions {
  std::optional<std::filesystem::path> cert;      // PEM certificate (chain), with key
  std::optional<std::filesystem::path> key;       // PEM private key
  std::optional<std::filesystem::path> pkcs12;    // instead of cert and key
  std::optional<std::filesystem::path> password_file;
  std::optional<std::string> description;
  std::optional<std::string> url;
  std::optional<std::string> timestamp_url;
  // Every PE image in the payload without a signature of its own is signed
  // too (--sign-contents).
  bool contents = false;

  bool wanted() const { return cert || key || pkcs12; }
};

// True when it recognised `option` and stored its value.
bool parse_signing_option(const std::string& option, ArgList& args, SigningOptions& options);
extern const char* const signing_help;

// Throws UsageError for a combination that makes no sense, PackError for a
// signing tool that cannot be found, a key, certificate or password file that
// cannot be read, a wrong password or a certificate that does not belong to
// the key. Nothing is signed and nothing written.
void check_signing(const SigningOptions& options);

// Signs `unsigned_exe` into `signed_exe` (which may be the same file) with
// SHA-256. Without a time-stamp server the result depends only on the inputs:
// the signing time is SOURCE_DATE_EPOCH when set, 0 otherwise.
// The tool writes into `work_dir` first; its log goes there too. A failure
// reads "<what> failed ...".
void sign_image(const SigningOptions& options, const std::filesystem::path& unsigned_exe,
                const std::filesystem::path& signed_exe, const std::filesystem::path& work_dir,
                const std::string& what = "signing");
