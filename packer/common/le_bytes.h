// Little-endian byte access for the binary formats the packer reads and
// writes (PE images, icon files, resources): a bounds-checked reader and an
// appending writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class LeReader {
 public:
  // `what` names the data in the error thrown for a read past its end.
  LeReader(const uint8_t* data, size_t size, std::string what)
      : data_(data), size_(size), what_(std::move(what)) {}

  size_t size() const { return size_; }
  uint32_t u8(uint64_t at) const { return read(at, 1); }
  uint32_t u16(uint64_t at) const { return read(at, 2); }
  uint32_t u32(uint64_t at) const { return read(at, 4); }
  uint64_t u64(uint64_t at) const { return u32(at) | (uint64_t{u32(at + 4)} << 32); }
  // `count` bytes at `at`, after checking that they are all there.
  const uint8_t* span(uint64_t at, uint64_t count) const {
    check(at, count);
    return data_ + at;
  }

  // A NUL-terminated 8-bit string of at most `limit` characters.
  std::string c_string(uint64_t at, size_t limit) const {
    std::string text;
    while (true) {
      check(at, 1);
      if (data_[at] == 0) return text;
      if (text.size() == limit) throw std::runtime_error("unterminated name in " + what_);
      text.push_back(static_cast<char>(data_[at++]));
    }
  }

 private:
  void check(uint64_t at, uint64_t count) const {
    if (at > size_ || count > size_ - at) throw std::runtime_error("truncated " + what_);
  }
  uint32_t read(uint64_t at, int count) const {
    check(at, count);
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | data_[at + i];
    return value;
  }
  const uint8_t* data_;
  size_t size_;
  std::string what_;
};

class LeWriter {
 public:
  std::vector<uint8_t>& bytes() { return bytes_; }
  size_t size() const { return bytes_.size(); }

  void u8(uint32_t value) { bytes_.push_back(static_cast<uint8_t>(value)); }
  void u16(uint32_t value) { put(value, 2); }
  void u32(uint32_t value) { put(value, 4); }
  void append(const std::vector<uint8_t>& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void append(std::string_view data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // Zero bytes up to the next multiple of `alignment`.
  void align(size_t alignment) { bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment); }
  void patch_u16(size_t at, uint32_t value) { patch(at, value, 2); }
  void patch_u32(size_t at, uint32_t value) { patch(at, value, 4); }

 private:
  void put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void patch(size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
  }
  std::vector<uint8_t> bytes_;
};
