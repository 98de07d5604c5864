/*
 * Wraps one POSIX file descriptor opened read-write as a disk image of a fixed size that the
 * object tracks. Open creates the file if needed and sets its length with ftruncate; ReadAt and
 * WriteAt accept only ranges inside that size and loop until the whole range is transferred.
 * Moving hands over the descriptor and leaves the source closed.
 */
#include "ImageFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emu {

ImageFile::~ImageFile() { Close(); }

ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
  // The moved-from object holds -1, so its destructor closes nothing.
  other.fd_ = -1;
  other.size_ = 0;
}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    size_ = other.size_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

void ImageFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ImageFile::Open(const std::filesystem::path& path, uint64_t size, std::string& error) {
  Close();
  // O_CLOEXEC keeps the descriptor out of child processes; a new file is created with mode 0600.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  path_ = path;
  // ftruncate both grows and shrinks the file, so an existing image takes exactly the size asked.
  if (!Resize(size)) {
    error = "cannot size " + path.string() + ": " + std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

bool ImageFile::Resize(uint64_t size) {
  if (fd_ < 0) return false;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

bool ImageFile::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  // Bounds are checked against the tracked size without computing offset plus length, which could
  // overflow.
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    // An interrupted call is retried; partial reads continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // a short file reads as zeros beyond its end
      std::memset(out + done, 0, length - done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ImageFile::WriteAt(uint64_t offset, const void* buffer, size_t length) {
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd_, in + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as failure, which also keeps the loop from spinning.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace emu
