// mmap-backed read-only file view.
#include "packer/common/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/common/pack_error.h"

// Opens the file, checks that it is a regular one and maps it read-only; the descriptor is closed
// before the constructor ends, as a mapping outlives it. An empty file stays unmapped, with a null
// data() and size 0, because mmap rejects a zero length.
MappedFile::MappedFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PackError(std::string("cannot open (") + std::strerror(errno) + ")", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw PackError("not a regular file", path);
  }
  size_ = static_cast<size_t>(info.st_size);
  if (size_ > 0) {
    void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
      // The close() below may overwrite errno, so the reason mmap failed is kept first.
      const int saved = errno;
      ::close(fd);
      throw PackError(std::string("cannot map (") + std::strerror(saved) + ")", path);
    }
    data_ = static_cast<const uint8_t*>(view);
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
}
