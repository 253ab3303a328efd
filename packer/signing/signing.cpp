// Signing options and the osslsigncode run.
#include "packer/signing/signing.h"

#include <cstdlib>
#include <vector>

#include "packer/common/pack_error.h"
#include "packer/common/process.h"
#include "packer/signing/signing_keys.h"

namespace fs = std::filesystem;

namespace {

const char* const tool_name = "osslsigncode";

// Looked up when used rather than when the packer is configured: signing is
// optional, and the tool may be installed after the packer was built.
fs::path signing_tool() {
  if (const std::optional<fs::path> tool = find_program(tool_name)) return *tool;
  throw PackError("signing tool not found on PATH (install the osslsigncode package)", tool_name);
}

// The signing time, in whole seconds since 1970, that makes the signature
// depend on nothing but its inputs: SOURCE_DATE_EPOCH when set, else 0 (the
// tool would write the current time). Windows reads it only for display;
// what a signature is checked against is a time stamp or the present.
// Signed with a time stamp, the file differs from run to run anyway, and the
// signing time is left to the tool unless SOURCE_DATE_EPOCH says otherwise.
std::optional<std::string> signing_time(const SigningOptions& options) {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') {
    return options.timestamp_url ? std::nullopt : std::optional<std::string>("0");
  }
  const std::string text = value;
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw PackError("SOURCE_DATE_EPOCH is not a whole number of seconds", text);
  }
  return text;
}

}  // namespace

bool parse_signing_option(const std::string& option, ArgList& args, SigningOptions& options) {
  if (option == "--sign-cert") {
    options.cert = args.value();
  } else if (option == "--sign-key") {
    options.key = args.value();
  } else if (option == "--sign-pkcs12") {
    options.pkcs12 = args.value();
  } else if (option == "--sign-password-file") {
    options.password_file = args.value();
  } else if (option == "--sign-description") {
    options.description = args.value();
  } else if (option == "--sign-url") {
    options.url = args.value();
  } else if (option == "--timestamp-url") {
    options.timestamp_url = args.value();
  } else if (option == "--sign-contents") {
    args.flag();
    options.contents = true;
  } else if (option == "--sign-password") {
    // Any user on the machine can read a process's command line.
    throw UsageError("a password is never taken on the command line: use --sign-password-file");
  } else {
    return false;
  }
  return true;
}

const char* const signing_help =
    "Signing (Authenticode, SHA-256, with osslsigncode):\n"
    "  --sign-cert FILE           PEM certificate (and chain), with --sign-key\n"
    "  --sign-key FILE            PEM private key\n"
    "  --sign-pkcs12 FILE         PKCS#12 file holding certificate and key instead\n"
    "  --sign-password-file FILE  the password of the key or PKCS#12 file: FILE's\n"
    "                             content without the line break at its end\n"
    "  --sign-description TEXT    description shown with the signature\n"
    "  --sign-url URL             link shown with the signature\n"
    "  --timestamp-url URL        RFC 3161 time-stamp server; without one the\n"
    "                             signed file is reproducible, with the signing\n"
    "                             time SOURCE_DATE_EPOCH when set, else 1970\n"
    "  --sign-contents            (build) also sign every program and library in\n"
    "                             the payload that its maker left unsigned, so\n"
    "                             that publisher rules trust each file the\n"
    "                             launcher writes; signed ones stay as they are\n";

void check_signing(const SigningOptions& options) {
  if (!options.wanted()) {
    if (options.password_file || options.description || options.url || options.timestamp_url ||
        options.contents) {
      throw UsageError("signing options need --sign-cert and --sign-key, or --sign-pkcs12");
    }
    return;
  }
  if (options.pkcs12 && (options.cert || options.key)) {
    throw UsageError("--sign-pkcs12 replaces --sign-cert and --sign-key");
  }
  if (!options.pkcs12 && !options.cert) throw UsageError("--sign-key needs --sign-cert");
  if (!options.pkcs12 && !options.key) throw UsageError("--sign-cert needs --sign-key");
  signing_tool();
  signing_time(options);
  check_signing_keys(options);
}

void sign_image(const SigningOptions& options, const fs::path& unsigned_exe,
                const fs::path& signed_exe, const fs::path& work_dir, const std::string& what) {
  // osslsigncode refuses to write over an existing file, and the output may
  // be the input, so it writes a file of its own in the scratch directory.
  const fs::path tool_output = work_dir / "signed.exe";
  std::vector<std::string> argv = {signing_tool().string(), "sign", "-h", "sha256"};
  if (options.pkcs12) {
    argv.insert(argv.end(), {"-pkcs12", options.pkcs12->string()});
  } else {
    argv.insert(argv.end(), {"-certs", options.cert->string(), "-key", options.key->string()});
  }
  // The tool reads the password from the file itself, so it never shows in
  // a process list.
  if (options.password_file) argv.insert(argv.end(), {"-readpass", options.password_file->string()});
  if (options.description) argv.insert(argv.end(), {"-n", *options.description});
  if (options.url) argv.insert(argv.end(), {"-i", *options.url});
  if (options.timestamp_url) argv.insert(argv.end(), {"-ts", *options.timestamp_url});
  if (const std::optional<std::string> time = signing_time(options)) argv.insert(argv.end(), {"-time", *time});
  argv.insert(argv.end(), {"-in", unsigned_exe.string(), "-out", tool_output.string()});
  run_tool_checked(argv, work_dir / "sign.log", what);
  std::error_code error;
  fs::copy_file(tool_output, signed_exe, fs::copy_options::overwrite_existing, error);
  if (error) throw PackError("cannot write the signed image (" + error.message() + ")", signed_exe);
  fs::remove(tool_output, error);
}
