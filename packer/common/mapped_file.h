// Read-only view of a whole file, so that payloads of hundreds of megabytes
// can be inspected without copying them into memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
