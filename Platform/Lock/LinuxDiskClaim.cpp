/*
 * Gives a process exclusive, non-waiting claims through flock on lock files. ClaimDisk locks one
 * file per key in a shared folder. ClaimProgramInstance locks one file per effective user and
 * prefers the user's private runtime folder. Both go through LockFile, which opens or creates the
 * file and returns a FileClaim that keeps the lock until it is destroyed. DiskClaimHolder finds
 * the process holding a key's lock by matching the file's device and inode against the kernel's
 * lock table.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// A folder qualifies only if it exists, is a directory, and this process may both create entries
// in it and enter it.
bool WritableFolder(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// This user's own folder: a folder it owns that nobody else may write.
bool PrivateFolder(const char* path) {
  struct stat st {};
  return path != nullptr && *path == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the lock file, making it readable by all when this process creates it (read-only is
// enough for flock, so a file another user made can be locked too). A link planted under the
// name is not followed.
int OpenLockFile(const std::filesystem::path& file) {
  // First the file is created exclusively; if the name exists, it is opened instead. If it
  // vanished between the two calls, the loop goes round once more; after two rounds it gives up
  // with -1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // whatever this process's umask
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;  // removed in between: make it again
  }
  return -1;
}

std::unique_ptr<DiskClaim> LockFile(const std::filesystem::path& file, bool ownedOnly, ClaimResult& result,
                                    uint32_t& systemError) {
  // Both outputs are set up front, so every return leaves them defined; kInUse comes with error 0.
  result = ClaimResult::kFailed;
  systemError = 0;
  const int fd = OpenLockFile(file);
  if (fd < 0) {
    systemError = static_cast<uint32_t>(errno);
    return nullptr;
  }
  struct stat st {};
  // With ownedOnly, a file that belongs to another user is refused with EPERM instead of being
  // locked.
  if (ownedOnly && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
    ::close(fd);
    systemError = EPERM;
    return nullptr;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which is reported as kInUse. Any
  // other error stays kFailed with its errno.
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

std::filesystem::path DiskClaimFile(const std::string& key) {
  // The key passes through DiskClaimName, so a key such as "sdb/1" becomes "sdb_1" in the file
  // name.
  return DiskClaimFolder() / ("zarnet-disk-" + DiskClaimName(key) + ".lock");
}

}  // namespace

// The folder is chosen in this order: the one named by the environment variable, /run/lock if
// usable, the system temp folder, and "/tmp" if that lookup fails.
std::filesystem::path DiskClaimFolder() {
  const char* chosen = std::getenv("ZARNET_LOCK_DIR");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  if (WritableFolder("/run/lock")) return "/run/lock";
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

std::unique_ptr<DiskClaim> ClaimDisk(const std::string& key, ClaimResult& result, uint32_t& systemError) {
  return LockFile(DiskClaimFile(key), false, result, systemError);
}

ClaimHolder DiskClaimHolder(const std::string& key) {
  ClaimHolder holder;
  struct stat st {};
  // Without the lock file, the default holder is returned.
  if (::stat(DiskClaimFile(key).c_str(), &st) != 0) return holder;
  // The lock table: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (a waiter's line has "->").
  char id[64];
  // Major and minor are printed as two-digit hex to match the table's form; the inode is printed
  // in decimal.
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, advisory, access, pid, file;
    // Waiter lines and locks other than flock are skipped. The remaining words are mode, access,
    // pid and the device:inode id.
    if (!(words >> number >> kind) || kind == "->" || kind != "FLOCK" || !(words >> advisory >> access >> pid >> file) ||
        file != id) {
      continue;
    }
    // The first flock line on this file is taken as the holder.
    holder.pid = std::strtol(pid.c_str(), nullptr, 10);
    struct stat process {};
    // The owner of /proc/<pid> is the process's user. If the process is gone by now, an empty
    // holder is returned.
    if (holder.pid <= 0 || ::stat(("/proc/" + pid).c_str(), &process) != 0) return ClaimHolder{};
    holder.uid = process.st_uid;
    holder.known = true;
    return holder;
  }
  return holder;
}

std::unique_ptr<DiskClaim> ClaimProgramInstance(const std::string& name, ClaimResult& result, uint32_t& systemError) {
  std::filesystem::path folder;
  const char* chosen = std::getenv("ZARNET_LOCK_DIR");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The private runtime folder is used only when the environment variable names no folder;
  // otherwise DiskClaimFolder chooses the shared folder.
  if ((chosen == nullptr || *chosen == '\0') && PrivateFolder(runtime)) {
    folder = runtime;
  } else {
    folder = DiskClaimFolder();
  }
  // The effective uid keeps users apart in a shared folder: the name "my app" for uid 1000 gives
  // "my_app-1000.lock".
  const std::string file = DiskClaimName(name) + "-" + std::to_string(::geteuid()) + ".lock";
  return LockFile(folder / file, true, result, systemError);
}

}  // namespace plat
