// Signing from the packer: signatures that verify against the issuing CA,
// what `list` says about them, reproducible signed files, and for every
// problem one error line, exit status 1 and nothing left behind. The signing
// material is made with openssl for each run (make_signing_keys.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "packer/image/link.h"
#include "packer/payload/payload_locate.h"
#include "packer/signing/record_signature.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the packer runs of one test.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned. Processes started while the object lives inherit the new value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, since an empty one would not be the same
  // thing to a program that asks for it.
  ~ScopedEnv() {
    if (previous_) setenv(name_, previous_->c_str(), 1); else unsetenv(name_);
  }

 private:
  // Held as a pointer, not a copy, so the name must outlive the object. The tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// Fixture for the signing tests. The keys are made once for a suite and shared through keys_,
// while dir_ is new for each test, with the input below app and the output below out. Tests build
// or sign through the packer, then ask osslsigncode and the list command about the result. Scratch
// input stays outside out_, so that its entries show whatever a failed or finished run leaves
// there.
class SigningTest : public ::testing::Test {
 protected:
  // Runs once before the first test of a suite. SignContentsTest inherits it and makes a set of
  // keys of its own.
  static void SetUpTestSuite() {
    keys_ = new ScratchDir;
    const ProgramRun made = run_program({QORVEL_MAKE_SIGNING_KEYS, keys_->path().string()});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // The pointer is cleared because the next suite with this fixture uses the same static member.
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  void SetUp() override {
    fs::create_directories(out_);
    main_ = dir_.write("app/main.dll", pattern_bytes(3000, 51));
    dir_.write("app/data/readme.txt", "signed hello");
  }

  static std::string key(const std::string& name) { return (keys_->path() / name).string(); }
  static std::vector<std::string> pem() {
    return {"--sign-cert", key("signer.pem"), "--sign-key", key("signer.key")};
  }
  std::string out(const std::string& name) const { return (out_ / name).string(); }
  static std::vector<std::string> sign_with_pem(const std::string& exe) {
    std::vector<std::string> args = {"sign", exe};
    for (const std::string& option : pem()) args.push_back(option);
    return args;
  }

  // The extra options come last, behind the common ones. The result is returned unchecked, as many
  // tests expect the build to fail.
  ProgramRun build(const std::string& exe, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"build", "--main", main_.string(), "--root",
                                     (dir_ / "app").string(), "-o", out(exe), "--sdk",
                                     QORVEL_STANDIN_SDK, "--level", "1", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_packer(args);
  }
  // A failed build is recorded but does not stop the test; the path is returned all the same.
  fs::path signed_build(const std::string& exe) const {
    const ProgramRun run = build(exe, pem());
    EXPECT_EQ(run.status, 0) << run.err;
    return out_ / exe;
  }
  // Trusts the test CA alone, so status 0 means that the signature holds and its chain ends at
  // that CA.
  static ProgramRun verify(const fs::path& exe) {
    return run_program({"osslsigncode", "verify", "-CAfile", key("ca.pem"), "-in", exe.string()});
  }
  // The search starts at size - 2 to pass over the closing newline: in "a\nb\n" it starts at index
  // 2, finds the newline at 1 and returns "b\n". Text of a single line is returned whole.
  static std::string last_line(const std::string& text) {
    const size_t start = text.find_last_of('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
  }

  // A directory put first on PATH holding a stand-in osslsigncode.
  fs::path stand_in_tool(const std::string& body) const {
    const fs::path tool = dir_.write("fake-bin/osslsigncode", "#!/bin/sh\n" + body + "\n");
    // The shell script needs the execute permission to be started as a program found on PATH.
    fs::permissions(tool, fs::perms::owner_all);
    return tool.parent_path();
  }

  static inline ScratchDir* keys_ = nullptr;
  ScratchDir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  fs::path out_ = dir_ / "out";
  fs::path main_;
};

// The complete last line of list for a file signed with the test signer, newline included.
const std::string our_signer =
    "signed by CN=Qorvel Test Signer, O=Marrowfield (issued by CN=Qorvel Test CA); its SHA256 "
    "digest matches the file\n";

TEST_F(SigningTest, SignedBuildVerifiesAgainstTheCaAndListNamesTheSigner) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  // The same signer in three forms: plain PEM, an encrypted key with its password file, and
  // PKCS#12. The last one joins option and value with an equals sign, so both spellings are
  // covered.
  const Case cases[] = {
      {"pem", pem()},
      {"encrypted-pem", {"--sign-cert", key("signer.pem"), "--sign-key", key("signer-enc.key"),
                         "--sign-password-file", key("password.txt")}},
      {"pkcs12", {"--sign-pkcs12", key("signer.p12"), "--sign-password-file=" + key("password.txt")}},
  };
  for (const Case& c : cases) {
    const std::string exe = std::string(c.name) + ".exe";
    const ProgramRun run = build(exe, c.options);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    // An empty string means no problem: the signed file is still accepted as a launcher image.
    EXPECT_EQ(launcher_image_problem(out(exe)), "") << c.name;
    const ProgramRun verified = verify(out(exe));
    EXPECT_EQ(verified.status, 0) << c.name << ": " << verified.out << verified.err;
    const ProgramRun list = run_packer({"list", out(exe)});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(last_line(list.out), our_signer) << c.name;
  }
  ASSERT_EQ(build("plain.exe", {}).status, 0);
  // The counterpart to the checks above: without signing, verification fails, so their success
  // does come from the signature.
  EXPECT_NE(verify(out("plain.exe")).status, 0);
  EXPECT_EQ(last_line(run_packer({"list", out("plain.exe")}).out), "not signed\n");
  // Exactly the four executables; a temporary file left by signing would show up here.
  EXPECT_EQ(entries(out_), (std::vector<std::string>{"encrypted-pem.exe", "pem.exe",
                                                     "pkcs12.exe", "plain.exe"}));
}

// Both launcher subsystems are launcher images, also to the sign command.
TEST_F(SigningTest, ConsoleLaunchersAreSignedToo) {
  const ProgramRun built = build("console.exe", {"--console"});
  ASSERT_EQ(built.status, 0) << built.err;
  // The build above was unsigned; the sign command writes the signature into that same file.
  const ProgramRun run = run_packer(sign_with_pem(out("console.exe")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(launcher_image_problem(out("console.exe"), Subsystem::console), "");
  EXPECT_EQ(verify(out_ / "console.exe").status, 0);
  EXPECT_EQ(last_line(run_packer({"list", out("console.exe")}).out), our_signer);
}

TEST_F(SigningTest, OneChangedByteBreaksTheSignature) {
  const Bytes original = read_bytes(signed_build("app.exe"));
  const std::optional<PayloadLocation> payload = locate_payload(original.data(), original.size());
  ASSERT_TRUE(payload);
  struct Case {
    const char* where;
    size_t offset;
    int list_status;  // a changed payload byte also damages the payload
  };
  // Both bytes are covered by the signature's digest. The one in the payload also breaks decoding,
  // so list exits with 1, while the DOS text plays no part in reading the file and list exits with
  // 0. The mismatch has to be reported either way.
  const Case cases[] = {
      {"payload", payload->offset + 100, 1},
      {"DOS stub text", 0x4E, 0},
  };
  for (const Case& c : cases) {
    Bytes changed = original;
    // Flipping a bit changes the byte whatever its value was.
    changed[c.offset] ^= 0x01;
    const fs::path exe = dir_.write("changed.exe", changed);
    EXPECT_NE(verify(exe).status, 0) << c.where;
    const ProgramRun list = run_packer({"list", exe.string()});
    EXPECT_EQ(list.status, c.list_status) << c.where << ": " << list.err;
    EXPECT_NE(list.out.find("its SHA256 digest does not match the file: changed after signing\n"),
              std::string::npos)
        << c.where << ": " << list.out;
  }
}

// The digests a forger rewrites: the Authenticode digest of the file and
// the signed content's digest in the signed attributes.
Bytes sha256(const uint8_t* data, size_t size) {
  Bytes digest(32);
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// The top byte is widened before the shift, because as an int a value from 0x80 up would not fit
// once moved 24 bits.
uint32_t le32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// Of a signed PE32+ file: everything before the certificate table but the
// header checksum and the table's directory entry.
Bytes authenticode_digest(const Bytes& file) {
  // Offset 0x3C holds the position of the PE header; 4 bytes of signature and 20 of file header
  // lie before the optional header. With the PE header at 0x80 that gives 128 + 24 = 152.
  const size_t optional = le32(file, 0x3C) + 24;
  // In a PE32+ optional header the checksum is at 64 and the data directories start at 112 with 8
  // bytes each; the certificate table is number 4. From 152 on, that makes 216 and 296.
  const size_t checksum = optional + 64, entry = optional + 112 + 8 * 4;
  // Unlike the other directory entries, this one holds a file offset and not an address in memory,
  // so it can index the file directly.
  const size_t table = le32(file, entry);
  // Three stretches are joined and hashed, leaving out the 4 bytes of the checksum and the 8 of
  // the entry. These and the table change when the file is signed, so a digest over them could not
  // stay valid.
  Bytes covered(file.begin(), file.begin() + checksum);
  covered.insert(covered.end(), file.begin() + checksum + 4, file.begin() + entry);
  covered.insert(covered.end(), file.begin() + entry + 8, file.begin() + table);
  return sha256(covered.data(), covered.size());
}

// The signed content's value (the SpcIndirectDataContent without its
// SEQUENCE tag and length), which the message digest attribute hashes.
Bytes signed_content_value(const Bytes& file) {
  const size_t entry = le32(file, 0x3C) + 24 + 112 + 8 * 4;
  const size_t table = le32(file, entry);
  // The DER data follows a header of 8 bytes, whose first field is the length with the header
  // included; hence the subtraction below.
  const unsigned char* der = file.data() + table + 8;
  // d2i_PKCS7 moves the pointer it is given, which is why it gets a variable of its own. Padding
  // behind the structure is ignored.
  PKCS7* p7 = d2i_PKCS7(nullptr, &der, le32(file, table) - 8);
  EXPECT_NE(p7, nullptr);
  if (!p7) return {};
  // The string holds the whole encoded SEQUENCE, tag and length too, and these have to be stepped
  // over.
  const ASN1_STRING* sequence = p7->d.sign->contents->d.other->value.sequence;
  const uint8_t* at = ASN1_STRING_get0_data(sequence);
  // A length below 0x80 takes one byte, which makes the header 2 long. Otherwise the low seven
  // bits count the length bytes that follow: 0x81 gives 2 + 1 = 3.
  const size_t header = (at[1] & 0x80) ? 2 + (at[1] & 0x7F) : 2;
  // Copied before PKCS7_free, because at points into the structure.
  Bytes value(at + header, at + ASN1_STRING_length(sequence));
  PKCS7_free(p7);
  return value;
}

// Overwrites in place, so both values must have the same length; here they are digests of 32
// bytes. A second match is refused, since it would be unclear which one to change. A failed
// assertion leaves only this function, and the caller goes on with the bytes unchanged.
void replace_once(Bytes& bytes, const Bytes& from, const Bytes& to) {
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end());
  ASSERT_EQ(std::search(at + 1, bytes.end(), from.begin(), from.end()), bytes.end());
  std::copy(to.begin(), to.end(), at);
}

// A forger changes the file and writes the new digest into the signature:
// only the signer's signature tells. Rewriting the message digest
// attribute as well leaves the signature over the attributes broken.
TEST_F(SigningTest, ADigestRewrittenToMatchIsListedAsNotVerifying) {
  const Bytes original = read_bytes(signed_build("app.exe"));
  Bytes changed = original;
  changed[0x4E] ^= 0x01;  // the DOS stub's text
  const Bytes old_content = signed_content_value(original);
  // In the first round the message digest attribute no longer fits the content. In the second it
  // fits again, but then the attributes are no longer the ones that were signed.
  for (bool attributes_too : {false, true}) {
    SCOPED_TRACE(attributes_too ? "message digest attribute rewritten too" : "digest rewritten");
    Bytes forged = changed;
    // The certificate table is outside the digest, so writing into it does not change the value
    // just written.
    replace_once(forged, authenticode_digest(original), authenticode_digest(changed));
    if (attributes_too) {
      // Taken after the first replacement, because the content holds the file's digest and its own
      // hash depends on it.
      const Bytes new_content = signed_content_value(forged);
      replace_once(forged, sha256(old_content.data(), old_content.size()),
                   sha256(new_content.data(), new_content.size()));
    }
    const fs::path exe = dir_.write("forged.exe", forged);
    EXPECT_NE(verify(exe).status, 0);
    const ProgramRun list = run_packer({"list", exe.string()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(last_line(list.out),
              "signature does not verify: it names CN=Qorvel Test Signer, O=Marrowfield (issued "
              "by CN=Qorvel Test CA) as signer, but the signed attributes or their signature "
              "were changed\n");
  }
}

TEST_F(SigningTest, SignedFilesAreReproducible) {
  const Bytes first = read_bytes(signed_build("first.exe"));
  // The two builds differ in the name of their output, so this also shows that the name does not
  // get into the file.
  EXPECT_EQ(read_bytes(signed_build("second.exe")), first);

  // Signing an unsigned build later gives the same file, and so does
  // signing it once more.
  ASSERT_EQ(build("later.exe", {}).status, 0);
  std::vector<std::string> sign = sign_with_pem(out("later.exe"));
  sign.push_back("--quiet");
  // Round 0 signs an unsigned file, round 1 one that is already signed. Equal bytes after both
  // mean that the old signature is replaced and not kept beside the new one.
  for (int round = 0; round < 2; ++round) {
    const ProgramRun run = run_packer(sign);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(read_bytes(out_ / "later.exe"), first) << "round " << round;
  }

  // SOURCE_DATE_EPOCH becomes the signing time; without it the time is 0.
  EXPECT_NE(verify(out_ / "first.exe").out.find("Signing time: Jan  1 00:00:00 1970 GMT"),
            std::string::npos);
  // Lives until the end of the test, so the builds that need the time 0 have to come before it.
  const ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  const Bytes dated = read_bytes(signed_build("dated.exe"));
  // The time is part of the signed data: another time gives another file, and the same time the
  // same file again.
  EXPECT_NE(dated, first);
  EXPECT_EQ(read_bytes(signed_build("dated-again.exe")), dated);
  EXPECT_NE(verify(out_ / "dated.exe").out.find("Signing time: Nov 14 22:13:20 2023 GMT"),
            std::string::npos);
}

TEST_F(SigningTest, DescriptionAndUrlAreInTheSignature) {
  std::vector<std::string> options = pem();
  // One option has its value as a separate argument, the other behind an equals sign.
  options.insert(options.end(), {"--sign-description", "Lantern keeper",
                                 "--sign-url=https://lantern.invalid/keeper"});
  ASSERT_EQ(build("described.exe", options).status, 0);
  const ProgramRun verified = verify(out_ / "described.exe");
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("Text description: Lantern keeper\n"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("URL description: https://lantern.invalid/keeper\n"),
            std::string::npos);
}

// A time stamp cannot be had here (no network), but asking a server that
// does not answer shows that the URL reaches the tool and that its failure
// leaves nothing behind.
TEST_F(SigningTest, AFailedTimeStampLeavesNothingBehind) {
  std::vector<std::string> options = pem();
  options.insert(options.end(), {"--timestamp-url", "http://127.0.0.1:1/"});
  const ProgramRun run = build("stamped.exe", options);
  EXPECT_EQ(run.status, 1);
  // The tool's own messages come first, so only the last line is the packer's. The number of the
  // exit status is the tool's and is left open.
  EXPECT_TRUE(last_line(run.err).starts_with("qorvel-pack: signing failed with exit status "))
      << run.err;
  EXPECT_NE(run.err.find("127.0.0.1"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(SigningTest, ErrorsAreOneLineAndLeaveNothingBehind) {
  const std::string missing = (dir_ / "missing.pem").string();
  const std::string not_a_key = dir_.write("not-a-key.pem", "hello\n").string();
  const std::string empty = dir_.write("empty.txt", "").string();
  const std::string key_dir = (dir_ / "app").string();
  const fs::path no_tool_dir = dir_ / "empty-bin";
  fs::create_directories(no_tool_dir);
  // This executable is the target for the sign command and the only file that may be in out_ after
  // each case.
  ASSERT_EQ(build("unsigned.exe", {}).status, 0);
  const std::string unsigned_exe = out("unsigned.exe");

  struct Case {
    std::vector<std::string> options;
    int status;
    std::string message;
  };
  // Status 1 is for signing material that cannot be read, decrypted or matched, status 2 for
  // options that do not go together. Each message names the file at fault, and for a wrong
  // password also the file it came from.
  const Case cases[] = {
      {{"--sign-cert", key("signer.pem"), "--sign-key", missing}, 1,
       "cannot read key (No such file or directory): " + missing},
      {{"--sign-cert", key("signer.pem"), "--sign-key", key_dir}, 1,
       "cannot read key (Is a directory): " + key_dir},
      {{"--sign-cert", key("signer.pem"), "--sign-key", not_a_key}, 1,
       "not a PEM private key: " + not_a_key},
      {{"--sign-cert", missing, "--sign-key", key("signer.key")}, 1,
       "cannot read certificate (No such file or directory): " + missing},
      {{"--sign-cert", key("signer.key"), "--sign-key", key("signer.key")}, 1,
       "not a PEM certificate: " + key("signer.key")},
      {{"--sign-cert", key("signer.pem"), "--sign-key", key("other.key")}, 1,
       "the certificate does not belong to the key " + key("other.key") + ": " + key("signer.pem")},
      {{"--sign-cert", key("signer.pem"), "--sign-key", key("signer-enc.key")}, 1,
       "the key is encrypted, give its password with --sign-password-file: " + key("signer-enc.key")},
      {{"--sign-cert", key("signer.pem"), "--sign-key", key("signer-enc.key"),
        "--sign-password-file", key("wrong-password.txt")}, 1,
       "wrong password (from " + key("wrong-password.txt") + ") or damaged key: " +
           key("signer-enc.key")},
      {{"--sign-pkcs12", key("signer.p12"), "--sign-password-file", key("wrong-password.txt")}, 1,
       "wrong password (from " + key("wrong-password.txt") + ") or damaged key: " + key("signer.p12")},
      {{"--sign-pkcs12", key("signer.p12")}, 1,
       "the PKCS#12 file needs a password, give it with --sign-password-file: " + key("signer.p12")},
      {{"--sign-pkcs12", key("signer.pem")}, 1, "not a PKCS#12 file: " + key("signer.pem")},
      {{"--sign-pkcs12", key("signer.p12"), "--sign-password-file", missing}, 1,
       "cannot read password file (No such file or directory): " + missing},
      {{"--sign-pkcs12", key("signer.p12"), "--sign-password-file", empty}, 1,
       "password file is empty: " + empty},
      {{"--sign-cert", key("signer.pem")}, 2, "--sign-cert needs --sign-key"},
      {{"--sign-key", key("signer.key")}, 2, "--sign-key needs --sign-cert"},
      {{"--sign-pkcs12", key("signer.p12"), "--sign-key", key("signer.key")}, 2,
       "--sign-pkcs12 replaces --sign-cert and --sign-key"},
      {{"--sign-password", "correct horse"}, 2,
       "a password is never taken on the command line: use --sign-password-file"},
  };
  const Bytes unsigned_bytes = read_bytes(unsigned_exe);
  // Runs a case through build and then through sign. The error output must equal the message
  // exactly, so a further line, even one from the tool, fails the case.
  const auto check = [&](const Case& c) {
    const ProgramRun built = build("app.exe", c.options);
    EXPECT_EQ(built.status, c.status) << c.message;
    EXPECT_EQ(built.err, "qorvel-pack: " + c.message + "\n");
    // The sign command checks the same way and leaves the file as it was.
    std::vector<std::string> sign = {"sign", unsigned_exe};
    sign.insert(sign.end(), c.options.begin(), c.options.end());
    const ProgramRun signed_later = run_packer(sign);
    EXPECT_EQ(signed_later.status, c.status) << c.message;
    EXPECT_EQ(signed_later.err, "qorvel-pack: " + c.message + "\n");
    EXPECT_EQ(entries(out_), std::vector<std::string>{"unsigned.exe"}) << c.message;
  };
  for (const Case& c : cases) check(c);
  {
    // PATH holds just an empty directory, so the lookup fails even where the tool is installed.
    // The block ends the change before the next case, which needs the tool again.
    const ScopedEnv path("PATH", no_tool_dir.string());
    check({pem(), 1,
           "signing tool not found on PATH (install the osslsigncode package): osslsigncode"});
  }
  {
    // With a usable tool and good keys, the time is the only thing left to refuse.
    const ScopedEnv epoch("SOURCE_DATE_EPOCH", "yesterday");
    check({pem(), 1, "SOURCE_DATE_EPOCH is not a whole number of seconds: yesterday"});
  }
  // Compared once after all cases; a change made by one of them would still show.
  EXPECT_EQ(read_bytes(unsigned_exe), unsigned_bytes);
  const ProgramRun description_alone = build("app.exe", {"--sign-description", "x"});
  EXPECT_EQ(description_alone.status, 2);
  EXPECT_EQ(description_alone.err,
            "qorvel-pack: signing options need --sign-cert and --sign-key, or --sign-pkcs12\n");
  // Starts like an executable but ends before a PE header could follow, so the refusal has to come
  // from looking past the first two bytes.
  const std::string not_an_exe = dir_.write("not.exe", "MZ but no more").string();
  const ProgramRun refused = run_packer(sign_with_pem(not_an_exe));
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("qorvel-pack: not a launcher executable (")) << refused.err;
}

// The key's password goes to the tool in a file, never in its arguments,
// which every user can read in the process list.
TEST_F(SigningTest, ThePasswordNeverReachesACommandLine) {
  const fs::path arguments = dir_ / "arguments.txt";
  const ScopedEnv path("PATH", stand_in_tool(
      "printf '%s\\n' \"$@\" > '" + arguments.string() + "'\n"
      "while [ $# -gt 0 ]; do case $1 in -in) in=$2;; -out) out=$2;; esac; shift; done\n"
      "cp \"$in\" \"$out\"").string() + ":" + std::getenv("PATH"));
  const ProgramRun run = build("app.exe", {"--sign-cert", key("signer.pem"), "--sign-key",
                                           key("signer-enc.key"), "--sign-password-file",
                                           key("password.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream file(arguments);
  const std::string recorded((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Looks for both lines together: the path of the password file has to be the value of -readpass
  // itself.
  EXPECT_NE(recorded.find("-readpass\n" + key("password.txt") + "\n"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("horse"), std::string::npos) << recorded;
}

// --sign-contents over a payload of real images from the cross compiler: a
// library, a program, a Node.js module (a library by another name), a
// library its maker signed with another key, and files that are no image
// whatever their names say.
class SignContentsTest : public SigningTest {
 protected:
  void SetUp() override {
    // The base class creates out_ and sets main_, which the builds need; gtest does not call an
    // overridden SetUp by itself.
    SigningTest::SetUp();
    const fs::path source = dir_.write("src/tool.c", std::string("int main(void) { return 0; }\n"));
    const fs::path app = dir_ / "app";
    // One source gives all three images; only the flag decides between program and library.
    for (const auto& [name, flag] : {std::pair<const char*, const char*>{"bin/tool.exe", "-mconsole"},
                                     {"bin/library.dll", "-shared"},
                                     {"src/maker.dll", "-shared"}}) {
      fs::create_directories((app / name).parent_path());
      ASSERT_EQ(run_program({QORVEL_TEST_CC, flag, "-o", (app / name).string(), source.string()}).status, 0)
          << name;
    }
    fs::copy_file(app / "bin/library.dll", app / "bin/addon.node");
    // The signed library goes to a new file in bin, next to the others.
    const ProgramRun maker = run_program(
        {"osslsigncode", "sign", "-h", "sha256", "-certs", key("maker.pem"), "-key", key("maker.key"),
         "-in", (app / "src/maker.dll").string(), "-out", (app / "bin/maker.dll").string()});
    ASSERT_EQ(maker.status, 0) << maker.out << maker.err;
    // Removes the unsigned copy of the maker's library, which would otherwise be packed as one
    // more image.
    fs::remove_all(app / "src");
    dir_.write("app/bin/fake.dll", std::string("MZ, but no PE header behind it"));
    // Taken last, when all files are in place, so it also holds main.dll and the text file of the
    // base class.
    for (const auto& entry : fs::recursive_directory_iterator(app))
      if (entry.is_regular_file()) inputs_[fs::relative(entry.path(), app).string()] = read_bytes(entry.path());
  }

  std::vector<std::string> sign_contents() const {
    std::vector<std::string> options = pem();
    options.push_back("--sign-contents");
    return options;
  }

  // The payload's records by name, as the launcher writes them.
  static std::map<std::string, Bytes> records(const fs::path& exe) {
    const Bytes image = read_bytes(exe);
    const std::optional<PayloadLocation> at = locate_payload(image.data(), image.size());
    EXPECT_TRUE(at);
    std::map<std::string, Bytes> result;
    if (!at) return result;
    // The bytes run on to the end of the file, past the payload, so the decoder has to recognise
    // the payload's end by itself.
    for (DecodedRecord& record : decode_independently(Bytes(image.begin() + at->offset, image.end()))) {
      // Narrowing each UTF-16 unit to a char keeps the name intact only for ASCII, which holds for
      // the files here.
      std::string name(record.name.begin(), record.name.end());
      // Records use backslashes; with slashes their names match the keys of inputs_.
      std::replace(name.begin(), name.end(), '\\', '/');
      result[name] = std::move(record.data);
    }
    return result;
  }

  std::map<std::string, Bytes> inputs_;  // by path below app, as before any build
};

TEST_F(SignContentsTest, UnsignedImagesAreSignedTheMakersKeptAndTheInputsUnchanged) {
  ASSERT_EQ(build("first.exe", sign_contents()).status, 0);
  const ProgramRun second = build("second.exe", sign_contents());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(read_bytes(out_ / "second.exe"), read_bytes(out_ / "first.exe"));
  EXPECT_EQ(verify(out_ / "first.exe").status, 0);

  const std::map<std::string, Bytes> packed = records(out_ / "first.exe");
  // The module is among them under its own extension: images are told by their contents, not by
  // their names.
  for (const char* name : {"bin/tool.exe", "bin/library.dll", "bin/addon.node"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(packed.count(name));
    EXPECT_NE(packed.at(name), inputs_.at(name));
    // Written out as single files, because the tool has to verify each image by itself, apart from
    // the launcher's signature.
    const ProgramRun verified = verify(dir_.write(std::string("unpacked/") + name, packed.at(name)));
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Subject: /CN=Qorvel Test Signer/O=Marrowfield"), std::string::npos)
        << verified.out;
  }
  for (const char* name : {"bin/maker.dll", "bin/fake.dll", "data/readme.txt"}) {
    ASSERT_TRUE(packed.count(name)) << name;
    EXPECT_EQ(packed.at(name), inputs_.at(name)) << name;
  }
  // The maker's signature survived packing: the library still verifies as an image of its own.
  EXPECT_EQ(verify(dir_.write("unpacked/bin/maker.dll", packed.at("bin/maker.dll"))).status, 0);
  // Signing worked on copies, so the files in the application's directory are the same as before
  // the builds.
  for (const auto& [name, bytes] : inputs_) EXPECT_EQ(read_bytes(dir_ / "app" / name), bytes) << name;
}

// The marks, with and without --sign-contents; records that are no image
// carry none.
TEST_F(SignContentsTest, ListMarksEachImageRecord) {
  const std::map<std::string, std::string> marked = {
      {"bin\\addon.node", "  signed"}, {"bin\\fake.dll", ""}, {"bin\\library.dll", "  signed"},
      {"bin\\maker.dll", "  signed (own)"}, {"bin\\tool.exe", "  signed"}, {"data\\readme.txt", ""}};
  const std::map<std::string, std::string> plain = {
      {"bin\\addon.node", "  unsigned"}, {"bin\\fake.dll", ""}, {"bin\\library.dll", "  unsigned"},
      {"bin\\maker.dll", "  signed (own)"}, {"bin\\tool.exe", "  unsigned"}, {"data\\readme.txt", ""}};
  struct Case {
    const char* exe;
    std::vector<std::string> options;
    // A reference to one of the two maps above, which live as long as the table.
    const std::map<std::string, std::string>& marks;
  };
  // The second row signs the launcher but not its contents, and the records are then marked just
  // as in an unsigned build.
  const Case cases[] = {
      {"contents.exe", sign_contents(), marked},
      {"launcher-only.exe", pem(), plain},
      {"unsigned.exe", {}, plain},
  };
  for (const Case& c : cases) {
    const ProgramRun built = build(c.exe, c.options);
    ASSERT_EQ(built.status, 0) << built.err;
    const ProgramRun list = run_packer({"list", out(c.exe)});
    ASSERT_EQ(list.status, 0) << list.err;
    // The newline in the search text pins the end of the line, so an empty mark matches only a
    // name with nothing behind it.
    for (const auto& [name, mark] : c.marks)
      EXPECT_NE(list.out.find("  " + name + mark + "\n"), std::string::npos) << c.exe << ": " << name << "\n" << list.out;
  }
}

// list sees a record's bytes in whatever pieces the decoder hands out: the
// verdict and the signer must not depend on them, for an image whose
// certificate table lies within the headers list keeps (a small one) and
// for one whose table comes long after them.
TEST_F(SignContentsTest, ARecordsSignerIsFoundWhateverPiecesItArrivesIn) {
  const fs::path source =
      dir_.write("small.c", std::string("int __stdcall DllMainCRTStartup(void* a, unsigned b, void* c) { return 1; }\n"));
  // Built without the standard libraries and stripped, with an entry point of its own, to keep the
  // file small enough for the case where the table lies near the start.
  const fs::path small = dir_ / "small.dll";
  ASSERT_EQ(run_program({QORVEL_TEST_CC, "-shared", "-nostdlib", "-s", "-Wl,-e,DllMainCRTStartup", "-o",
                         small.string(), source.string()}).status, 0);
  const auto signed_copy = [&](const fs::path& image, const std::string& signer) {
    const fs::path out = dir_ / ("signed-" + image.filename().string());
    const ProgramRun run = run_program({"osslsigncode", "sign", "-h", "sha256", "-certs", key(signer + ".pem"),
                                        "-key", key(signer + ".key"), "-in", image.string(), "-out", out.string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return read_bytes(out);
  };
  // The expected signer: the maker's certificate from the PEM file in DER form, which is how the
  // probe returns it.
  const Bytes maker_cert = [&] {
    FILE* pem = fopen(key("maker.pem").c_str(), "r");
    X509* certificate = PEM_read_X509(pem, nullptr, nullptr, nullptr);
    fclose(pem);
    // Given a null pointer, i2d_X509 allocates the buffer itself, and the caller has to free it
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    X509_free(certificate);
    return bytes;
  }();
  struct Case {
    const char* what;
    Bytes image;
    RecordSigning signing;
  };
  const Case cases[] = {
      {"small signed", signed_copy(small, "maker"), RecordSigning::signed_image},
      {"large signed", inputs_.at("bin/maker.dll"), RecordSigning::signed_image},
      {"large unsigned", inputs_.at("bin/library.dll"), RecordSigning::unsigned_image},
      {"not an image", inputs_.at("bin/fake.dll"), RecordSigning::not_an_image},
  };
  // Makes sure the two signed images fall on different sides of 64 KiB; with another compiler they
  // might not, and one of the cases would then go untested.
  ASSERT_LT(cases[0].image.size(), 64u * 1024);
  ASSERT_GT(cases[1].image.size(), 64u * 1024);
  RecordSignatureProbe probe;  // one probe for every record, as list uses it
  for (const Case& c : cases) {
    // Pieces of 1 and 7 bytes split the header fields, 65535 puts a boundary one byte short of 64
    // KiB, and the last size hands over the image at once.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65535}, c.image.size()}) {
      // Offsets rise without gaps and the last piece may be short: 10 bytes in pieces of 7 arrive
      // as 7 and 3.
      for (size_t at = 0; at < c.image.size(); at += piece)
        probe.feed(at, c.image.data() + at, std::min(piece, c.image.size() - at));
      std::vector<uint8_t> signer;
      // finish must also make the probe ready for the next record, since the same object is fed
      // again from offset 0.
      EXPECT_EQ(probe.finish(signer), c.signing) << c.what << ", pieces of " << piece;
      // Only a signed image gives a certificate; for the others the vector has to stay empty.
      EXPECT_EQ(signer, c.signing == RecordSigning::signed_image ? maker_cert : Bytes{})
          << c.what << ", pieces of " << piece;
    }
  }
}

TEST_F(SignContentsTest, RefusedWhereThereIsNothingToSignWith) {
  const fs::path payload = out_ / "raw.bin";
  // The payload goes into out_, so it is expected in the listing at the end.
  ASSERT_EQ(run_packer({"payload", "--main", main_.string(), "-o", payload.string(), "--quiet"}).status, 0);
  std::vector<std::string> raw = {"build", "--raw-payload", payload.string(), "-o", out("raw.exe"),
                                  "--sdk", QORVEL_STANDIN_SDK};
  for (const std::string& option : sign_contents()) raw.push_back(option);
  // The sign command gets a good launcher and complete keys, so that --sign-contents is the only
  // thing it can refuse.
  ASSERT_EQ(build("signed.exe", pem()).status, 0);
  std::vector<std::string> sign = sign_with_pem(out("signed.exe"));
  sign.push_back("--sign-contents");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {raw, "--sign-contents signs the files it packs, and --raw-payload packs none"},
      {sign, "--sign-contents is an option of build, not of sign"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_packer(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, "qorvel-pack: " + c.message + "\n");
  }
  const ProgramRun alone = build("app.exe", {"--sign-contents"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err, "qorvel-pack: signing options need --sign-cert and --sign-key, or --sign-pkcs12\n");
  // Just the two files made beforehand: none of the refused runs wrote an executable.
  EXPECT_EQ(entries(out_), (std::vector<std::string>{"raw.bin", "signed.exe"}));
}

// An interrupt while the tool signs stops the tool, removes the temporary
// output and leaves the executable as it was.
TEST_F(SigningTest, InterruptWhileSigningLeavesTheFileAsItWas) {
  ASSERT_EQ(build("app.exe", {}).status, 0);
  const Bytes before = read_bytes(out_ / "app.exe");
  const fs::path temps = dir_ / "tmp";
  fs::create_directories(temps);
  // Sends temporary files to a directory of the test's own, so that leftovers can be seen there.
  const ScopedEnv tmpdir("TMPDIR", temps.string());
  const fs::path pid_file = dir_ / "tool.pid";
  // The script notes its process number, sends SIGTERM to its parent and becomes sleep. exec keeps
  // the number, so the file names the process that goes on running. The parent has to be the
  // packer itself, which means that the tool is started without a shell between them.
  const ScopedEnv path("PATH", stand_in_tool("echo $$ > '" + pid_file.string() +
                                             "'\nkill -TERM $PPID\nexec sleep 60").string() +
                                   ":" + std::getenv("PATH"));
  const ProgramRun run = run_packer(sign_with_pem(out("app.exe")));
  // The packer has to end by the signal after cleaning up, and not with an exit status of its own,
  // so that its caller can see the interruption.
  EXPECT_EQ(run.signal, SIGTERM) << "status " << run.status << ": " << run.err;
  EXPECT_EQ(entries(out_), std::vector<std::string>{"app.exe"});
  EXPECT_EQ(read_bytes(out_ / "app.exe"), before);
  EXPECT_TRUE(fs::is_empty(temps));
  std::ifstream pid_text(pid_file);
  pid_t tool = 0;
  ASSERT_TRUE(pid_text >> tool) << "the stand-in tool never ran";
  // Signal 0 delivers nothing and only asks whether the process exists. One that has ended but was
  // not waited for still counts, so the packer has to collect the tool as well as stop it.
  EXPECT_NE(kill(tool, 0), 0) << "the stand-in tool outlived the packer";
}

}  // namespace
