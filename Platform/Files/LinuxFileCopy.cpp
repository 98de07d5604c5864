// Whole-file copy on Linux: open, read and write with their counts checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Files/CopyLoop.h"

namespace plat::files {
namespace {

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; 0 or the system error.
  uint32_t Close() {
    const int f = fd;
    fd = -1;
    // fd is cleared first so the destructor never closes the descriptor a second time, even when
    // close fails.
    return (f >= 0 && ::close(f) != 0) ? static_cast<uint32_t>(errno) : 0;
  }
};

// Read and Write retry on EINTR. A zero result gives done 0 and error 0, which CopyLoop takes as
// end of file for a read and as a short write for a write.
class FdEnds final : public CopyEnds {
 public:
  FdEnds(int source, int target) : source_(source), target_(target) {}
  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override {
    ssize_t n;
    do {
      n = ::read(source_, buffer, length);
    } while (n < 0 && errno == EINTR);
    done = n > 0 ? static_cast<uint32_t>(n) : 0;
    return n < 0 ? static_cast<uint32_t>(errno) : 0;
  }
  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override {
    ssize_t n;
    do {
      n = ::write(target_, buffer, length);
    } while (n < 0 && errno == EINTR);
    done = n > 0 ? static_cast<uint32_t>(n) : 0;
    return n < 0 ? static_cast<uint32_t>(errno) : 0;
  }

 private:
  int source_;
  int target_;
};

}  // namespace

CopyResult CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  CopyResult result;
  const auto failOpen = [&](uint32_t error) {
    result.failedAt = CopyResult::kOpenSource;
    result.systemError = error;
    return result;
  };
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) return failOpen(static_cast<uint32_t>(errno));
  struct stat info {};
  if (::fstat(source.fd, &info) != 0) return failOpen(static_cast<uint32_t>(errno));
  // A directory or other non-regular source fails as an open error with EISDIR or EINVAL, so
  // CopyLoop never runs against its size.
  if (!S_ISREG(info.st_mode)) return failOpen(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // O_TRUNC empties an existing target, and O_NOFOLLOW makes a symlink at the target path fail
  // instead of being written through. The source's permission bits apply only when the file is
  // created.
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777));
  if (target.fd < 0) {
    result.failedAt = CopyResult::kCreateTarget;
    result.systemError = static_cast<uint32_t>(errno);
    return result;
  }
  FdEnds ends(source.fd, target.fd);
  const CopyResult copied = CopyLoop(ends, static_cast<uint64_t>(info.st_size));
  // target.Close() runs before FinishCopy, so a close error fails the copy and removes the target;
  // the source closes when it leaves scope.
  return FinishCopy(copied, target.Close(), to);
}

}  // namespace plat::files
