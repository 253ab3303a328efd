// Temp-and-rename output files and the build's scratch directory.
#include "packer/common/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "packer/cli/interrupt_cleanup.h"
#include "packer/common/pack_error.h"

namespace fs = std::filesystem;

namespace {

// Writes output to a temporary file beside its target and renames it into place, so the target
// name never shows a half-written file. An OutputFile goes from creation through write() to
// commit(); destroyed without a commit, it deletes its temporary file. Temporary paths are also
// registered for removal on interrupt and taken off that list when the object is done with them.
// TempDir does the same for a directory, unless keep() is called.
std::string system_message() { return std::strerror(errno); }

mode_t current_umask() {
  // The mask can only be read by setting it, so it is zeroed for a moment and put back.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputFile::OutputFile(fs::path target, bool executable)
    : target_(std::move(target)), executable_(executable) {
  std::string pattern = target_.string() + ".tmp-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  create_removed_on_interrupt([&] {
    // mkstemp replaces the X's in the buffer with the name it chose; an empty path tells the
    // caller that there is no file to register.
    fd_ = mkstemp(buffer.data());
    return fd_ < 0 ? fs::path() : fs::path(buffer.data());
  });
  if (fd_ < 0) throw PackError("cannot create output (" + system_message() + ")", target_);
  temp_ = buffer.data();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
  // Comes after the removal, so an interrupt before it still finds the path registered.
  forget_on_interrupt(temp_);
}

void OutputFile::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw PackError("cannot write output (" + system_message() + ")", target_);
    // A write may take only part of the data; the loop goes on with the rest.
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

void OutputFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared before closing, so that even after a failed close neither the destructor nor a second
  // call closes the same number again.
  fd_ = -1;
  if (::close(fd) != 0) throw PackError("cannot write output (" + system_message() + ")", target_);
}

void OutputFile::commit() {
  close();
  // mkstemp creates the file private to us; give it the usual mode.
  const mode_t mode = (executable_ ? 0777 : 0666) & ~current_umask();
  // With a umask of 022 the mode is 0755 for an executable and 0644 otherwise. It is set before
  // the rename, so the target appears with its final mode.
  if (::chmod(temp_.c_str(), mode) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw PackError("cannot move output into place (" + system_message() + ")", target_);
  }
  committed_ = true;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qorvel-pack-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw PackError("cannot create a temporary directory (" + system_message() + ")",
                    fs::path(pattern).parent_path());
  }
  path_ = buffer.data();
  remove_on_interrupt(path_);
}

TempDir::~TempDir() {
  if (keep_) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  forget_on_interrupt(path_);
}

void TempDir::keep() {
  keep_ = true;
  forget_on_interrupt(path_);
}
