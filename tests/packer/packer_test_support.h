// Shared helpers for the packer tests: scratch trees, payloads in memory,
// an independent decoder of the record stream, and running programs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/payload/input_files.h"
#include "packer/payload/payload_encoder.h"
#include "packer/payload/payload_reader.h"

using Bytes = std::vector<uint8_t>;

// A directory under the system's temp folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }
  // Creates the file and its parent directories.
  std::filesystem::path write(const std::string& relative, const Bytes& content) const;
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

Bytes read_bytes(const std::filesystem::path& file);
// Deterministic bytes that do not compress to nothing.
Bytes pattern_bytes(size_t size, uint32_t seed);

// Runs collect_inputs and write_payload into `dir` and returns the bytes.
Bytes pack(const ScratchDir& dir, const std::filesystem::path& main,
           const std::optional<std::filesystem::path>& root, const CompressionOptions& options = {});
Bytes pack_inputs(const ScratchDir& dir, const std::vector<InputFile>& inputs,
                  const CompressionOptions& options = {});
// Level 1: the tests that only need some valid frame need not wait for 19.
CompressionOptions fast_compression();
// Payload bytes around an arbitrary (possibly malformed) record stream.
Bytes encode_stream(const ScratchDir& dir, const Bytes& stream,
                    const CompressionOptions& options = fast_compression());

// Record-stream encoding by hand, independent of the packer's writer.
void append_record(Bytes& stream, const std::u16string& name, const Bytes& data);
void append_end(Bytes& stream);

struct DecodedRecord {
  std::u16string name;
  Bytes data;
  bool operator==(const DecodedRecord&) const = default;
};
// Decodes a payload with plain zstd calls, for checking the writer.
std::vector<DecodedRecord> decode_independently(const Bytes& payload);

struct ReadResult {
  PayloadCheck check;
  std::vector<PayloadRecord> records;
};
ReadResult read_all(const Bytes& payload, PayloadExtent extent = PayloadExtent::whole_input);

struct ProgramRun {
  int status = -1;  // the exit status, -1 when it did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};
ProgramRun run_program(const std::vector<std::string>& argv);
ProgramRun run_packer(const std::vector<std::string>& args);
// Builds dir/app.exe from `main` alone with the stand-in SDK, level 1 and
// the options, and returns what `list` says of it (failures are test
// failures).
std::string list_of_build(const ScratchDir& dir, const std::filesystem::path& main,
                          const std::vector<std::string>& options);

// Names of the entries directly in `dir`, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);
