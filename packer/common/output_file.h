// Output that appears only when complete: written under a temporary name
// beside the target and renamed into place on commit, removed otherwise
// (also when the packer is interrupted).
// Also the scratch directory that the build command works in.
#pragma once
#include <cstddef>
#include <filesystem>

class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path target, bool executable = false);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where the content goes; tools that write files themselves get this path.
  const std::filesystem::path& temp_path() const { return temp_; }
  void write(const void* data, size_t size);
  // Closes our descriptor; call before letting a tool write temp_path().
  void close();
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool executable_;
  int fd_ = -1;
  bool committed_ = false;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Left on disk, also when the packer is interrupted.
  void keep();

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};
