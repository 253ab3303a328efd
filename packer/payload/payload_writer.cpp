// Record stream encoding: UTF-16LE name, 0 unit, u64 LE size, data.
#include "packer/payload/payload_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

#include "packer/common/output_file.h"
#include "packer/common/pack_error.h"
#include "packer/cli/progress.h"

namespace {

// Encodes the inputs one after another into a single stream: for each file its name, its size and
// then its bytes, closed by an empty name. The size goes out before the data and is the one noted
// when the file was collected, so write_data must hold the file to exactly that count. An error
// thrown on the way leaves write_payload before the commit.
constexpr size_t read_chunk = 1 << 20;

void write_name(PayloadEncoder& encoder, const std::u16string& name) {
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * (name.size() + 1));
  for (const char16_t unit : name) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  // Two zero bytes form the unit that ends the name; for an empty name they are the whole output.
  bytes.push_back(0);
  bytes.push_back(0);
  encoder.write(bytes.data(), bytes.size());
}

void write_size(PayloadEncoder& encoder, uint64_t size) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  encoder.write(bytes, sizeof bytes);
}

void write_data(PayloadEncoder& encoder, const InputFile& file, std::vector<uint8_t>& buffer,
                Progress& progress) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.source.c_str(), "rb"),
                                                           &std::fclose);
  if (!in) throw PackError(std::string("cannot open (") + std::strerror(errno) + ")", file.source);
  uint64_t remaining = file.size;
  // Only a short read ends the loop, so a file of exactly 2 MiB takes two full reads and a third
  // that returns 0 bytes.
  while (true) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (std::ferror(in.get())) throw PackError("cannot read", file.source);
    // Must come before the subtraction below, which would wrap around in unsigned arithmetic.
    if (got > remaining) throw PackError("file grew while packing", file.source);
    encoder.write(buffer.data(), got);
    remaining -= got;
    progress.advance(got);
    if (got < buffer.size()) break;
  }
  if (remaining != 0) throw PackError("file shrank while packing", file.source);
}

}  // namespace

void write_payload(const std::vector<InputFile>& inputs, const CompressionOptions& options,
                   const std::filesystem::path& output, bool show_progress) {
  OutputFile out(output);
  PayloadEncoder encoder(out, options);
  const uint64_t total = std::accumulate(inputs.begin(), inputs.end(), uint64_t{0},
                                         [](uint64_t sum, const InputFile& f) { return sum + f.size; });
  Progress progress(total, show_progress);
  std::vector<uint8_t> buffer(read_chunk);
  for (const InputFile& file : inputs) {
    write_name(encoder, file.name);
    write_size(encoder, file.size);
    write_data(encoder, file, buffer, progress);
  }
  // The end record is this empty name alone, without size or data.
  write_name(encoder, u"");
  encoder.finish();
  progress.finish();
  out.commit();
}
