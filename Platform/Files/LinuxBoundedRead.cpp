/*
 * Reads a whole regular file of at most limit bytes on Linux. It reports a missing file, a file
 * that is not regular, one that is too large, or an error, and bytes stays empty unless the read
 * succeeds.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Files/BoundedRead.h"
#include "ReadUpTo.h"

namespace plat::files {

ReadStatus ReadBoundedFile(const std::filesystem::path& file, size_t limit, std::string& bytes, bool followLinks) {
  bytes.clear();
  if (file.empty()) return ReadStatus::kMissing;
  // O_NONBLOCK keeps open from hanging on a FIFO, which fstat then rejects. O_NOFOLLOW makes a
  // final symlink fail with ELOOP, which is reported as kNotRegular.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  const int fd = ::open(file.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return ReadStatus::kMissing;
    return errno == ELOOP ? ReadStatus::kNotRegular : ReadStatus::kError;
  }
  struct stat st {};
  ReadStatus status = ReadStatus::kRead;
  if (::fstat(fd, &st) != 0) {
    status = ReadStatus::kError;
  } else if (!S_ISREG(st.st_mode)) {
    status = ReadStatus::kNotRegular;
  } else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
    status = ReadStatus::kTooLarge;
  } else {
    status = ReadUpTo(limit, bytes, [fd](char* buffer, size_t size) -> long {
      for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
      }
    });
  }
  // errno is kept across close, so the caller sees the error from the read rather than from close.
  const int error = errno;
  ::close(fd);
  errno = error;
  return status;
}

}  // namespace plat::files
