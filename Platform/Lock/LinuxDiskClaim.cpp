#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "DiskClaimKey.h"
#include "Lock/DiskClaim.h"

namespace plat {
namespace {

class FileClaim final : public DiskClaim {
 public:
  explicit FileClaim(int fd) : fd_(fd) {}
  ~FileClaim() override { ::close(fd_); }  // closing ends the lock
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;

 private:
  int fd_;
};

bool WritableFolder(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

}  // namespace

std::filesystem::path DiskClaimFolder() {
  const char* chosen = std::getenv("ZARNET_LOCK_DIR");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  if (WritableFolder("/run/lock")) return "/run/lock";
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

std::unique_ptr<DiskClaim> ClaimDisk(const std::string& key, ClaimResult& result, uint32_t& systemError) {
  result = ClaimResult::kFailed;
  systemError = 0;
  const std::filesystem::path file = DiskClaimFolder() / ("zarnet-disk-" + DiskClaimName(key) + ".lock");
  // Read-only is enough for flock, so a file another user made (mode 0644) can be locked too; a
  // link planted under the name is not followed.
  const mode_t old = ::umask(0);
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  ::umask(old);
  if (fd < 0) {
    systemError = static_cast<uint32_t>(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      result = ClaimResult::kInUse;
    } else {
      systemError = static_cast<uint32_t>(e);
    }
    return nullptr;
  }
  result = ClaimResult::kClaimed;
  return std::make_unique<FileClaim>(fd);
}

}  // namespace plat
