// Implementation of the packer test helpers.
#include "packer_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "packer/payload/payload_writer.h"

namespace fs = std::filesystem;

// Drives the packer's own writer and reader on scratch files and hands results to the tests as
// byte vectors. Payloads arise in two ways: pack and pack_inputs go through write_payload, while
// encode_stream passes a hand-built record stream straight to the encoder. Two decoders check
// them, read_all through the packer's reader and decode_independently through plain zstd calls.
// Programs run through run_program, which captures their output in files of its own scratch
// directory.
extern char** environ;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "qorvel-pack-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a mutable buffer, and path_ is
  // set from the result.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for file system errors, which matters because
  // an exception leaving a destructor ends the program.
  fs::remove_all(path_, ignored);
}

fs::path ScratchDir::write(const std::string& relative, const Bytes& content) const {
  const fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its path is returned.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return file;
}

fs::path ScratchDir::write(const std::string& relative, const std::string& content) const {
  return write(relative, Bytes(content.begin(), content.end()));
}

Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes pattern_bytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // Xorshift turns a state of 0 into 0 for ever; the + 1 makes seed 0 start from 1. For one seed,
  // a shorter result is a prefix of a longer one.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<uint8_t>(state);
  }
  return bytes;
}

Bytes pack_inputs(const ScratchDir& dir, const std::vector<InputFile>& inputs,
                  const CompressionOptions& options) {
  const fs::path out = dir / "packed.bin";
  // If this throws, the removal below is not reached, so a test can see what the writer itself
  // leaves in the directory.
  write_payload(inputs, options, out, false);
  Bytes bytes = read_bytes(out);
  fs::remove(out);
  return bytes;
}

Bytes pack(const ScratchDir& dir, const fs::path& main, const std::optional<fs::path>& root,
           const CompressionOptions& options) {
  return pack_inputs(dir, collect_inputs(main, root, [](const std::string&) {}), options);
}

CompressionOptions fast_compression() {
  CompressionOptions options;
  options.level = 1;
  return options;
}

Bytes encode_stream(const ScratchDir& dir, const Bytes& stream, const CompressionOptions& options) {
  const fs::path out = dir / "encoded.bin";
  {
    // The block destroys the encoder and then the file before the bytes are read back. finish must
    // precede commit, so that the end of the frame is in the file by then.
    OutputFile file(out);
    PayloadEncoder encoder(file, options);
    encoder.write(stream.data(), stream.size());
    encoder.finish();
    file.commit();
  }
  Bytes bytes = read_bytes(out);
  fs::remove(out);
  return bytes;
}

// A record is the name in little-endian UTF-16, a zero unit, an 8-byte little-endian size and the
// data: "main.dll" with 10 data bytes takes 16 + 2 + 8 + 10 = 36 bytes.
void append_record(Bytes& stream, const std::u16string& name, const Bytes& data) {
  for (const char16_t unit : name) {
    stream.push_back(static_cast<uint8_t>(unit));
    stream.push_back(static_cast<uint8_t>(unit >> 8));
  }
  stream.insert(stream.end(), {0, 0});
  // Low byte first: a size of 300 (0x012C) becomes 2C 01 and six zeros. The 64-bit type keeps
  // shifts up to 56 defined.
  for (int i = 0; i < 8; ++i) stream.push_back(static_cast<uint8_t>(uint64_t{data.size()} >> (8 * i)));
  stream.insert(stream.end(), data.begin(), data.end());
}

// An end record is an empty name, just the zero unit, with no size or data.
void append_end(Bytes& stream) { stream.insert(stream.end(), {0, 0}); }

std::vector<DecodedRecord> decode_independently(const Bytes& payload) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  Bytes stream;
  Bytes window(1 << 17);
  // Skips the 3 header bytes; the payload must have at least that many, as the subtraction is
  // unsigned.
  ZSTD_inBuffer input{payload.data() + 3, payload.size() - 3, 0};
  while (true) {
    ZSTD_outBuffer output{window.data(), window.size(), 0};
    const size_t result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) throw std::runtime_error(ZSTD_getErrorName(result));
    stream.insert(stream.end(), window.begin(), window.begin() + static_cast<long>(output.pos));
    // 0 means the frame is complete and flushed, so the gap and trailer behind it are not looked
    // at here.
    if (result == 0) break;
    // With no input left and nothing produced, another call could make no progress and the loop
    // would not end.
    if (input.pos == input.size && output.pos == 0) throw std::runtime_error("truncated");
  }
  ZSTD_freeDCtx(context);

  std::vector<DecodedRecord> records;
  size_t at = 0;
  while (true) {
    DecodedRecord record;
    // A zero unit ends the loop. at() throws when the stream stops inside a name.
    while (char16_t unit = static_cast<char16_t>(stream.at(at) | (stream.at(at + 1) << 8))) {
      record.name.push_back(unit);
      at += 2;
    }
    at += 2;
    if (record.name.empty()) break;
    uint64_t size = 0;
    // Reads from the top byte down, so 2C 01 and six zeros give 300 again.
    for (int i = 7; i >= 0; --i) size = (size << 8) | stream.at(at + i);
    at += 8;
    record.data.assign(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + size));
    at += size;
    records.push_back(std::move(record));
  }
  if (at != stream.size()) throw std::runtime_error("bytes after the end record");
  return records;
}

ReadResult read_all(const Bytes& payload, PayloadExtent extent) {
  ReadResult result;
  // Records delivered before an error stay in the result, which lets tests count how far the
  // reader came.
  result.check = read_payload(payload.data(), payload.size(), extent,
                              [&](const PayloadRecord& r) { result.records.push_back(r); });
  return result;
}

ProgramRun run_program(const std::vector<std::string>& argv) {
  ScratchDir logs;
  const fs::path out = logs / "out", err = logs / "err";
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the spawn; the list must end in a
  // null pointer.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files and not pipes, so a child that prints a lot cannot block while waitpid
  // waits for it.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  ProgramRun run;
  // When the spawn fails, run keeps its defaults, status -1 and signal 0.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives status 3 and signal 0; death by signal 11 gives status -1 and signal
    // 11.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  const Bytes out_bytes = read_bytes(out), err_bytes = read_bytes(err);
  run.out.assign(out_bytes.begin(), out_bytes.end());
  run.err.assign(err_bytes.begin(), err_bytes.end());
  return run;
}

ProgramRun run_packer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QORVEL_PACK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string list_of_build(const ScratchDir& dir, const std::filesystem::path& main,
                          const std::vector<std::string>& options) {
  std::vector<std::string> args = {"build",  "--main", main.string(), "-o",
                                   (dir / "app.exe").string(), "--sdk", QORVEL_STANDIN_SDK,
                                   "--level", "1", "--quiet"};
  args.insert(args.end(), options.begin(), options.end());
  const ProgramRun build = run_packer(args);
  // The EXPECT form is needed, since the ASSERT macros return without a value and this function
  // returns a string.
  EXPECT_EQ(build.status, 0) << build.err;
  const ProgramRun list = run_packer({"list", (dir / "app.exe").string()});
  EXPECT_EQ(list.status, 0) << list.err;
  return list.out;
}
