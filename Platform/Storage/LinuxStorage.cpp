// Volumes on Linux: block-device requests on the volume's node, flock for plain files, sfdisk
// (with an argument vector) for the partition type.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../Linux/LinuxBackend.h"
#include "Process/Process.h"
#include "DeviceVolume.h"
#include "LinuxStorage.h"

namespace fs = std::filesystem;

namespace plat::storage {
namespace {

constexpr const char* kSysRoot = "/sys";

int SystemIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

// A number in a sysfs attribute; false when the attribute is missing.
bool ReadSysNumber(const fs::path& file, uint64_t& value) {
  std::ifstream in(file);
  unsigned long long v = 0;
  if (!(in >> v)) return false;
  value = v;
  return true;
}

// A plain file standing in for a volume: flock for exclusive use, fsync for the dismount.
class FileVolume final : public DeviceVolume {
 public:
  FileVolume(std::unique_ptr<Device> device, int fd) : DeviceVolume(std::move(device)), fd_(fd) {}
  uint32_t Lock() override { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : LastSystemError(); }
  uint32_t Unlock() override { return ::flock(fd_, LOCK_UN) == 0 ? 0 : LastSystemError(); }
  uint32_t Dismount() override { return ::fsync(fd_) == 0 ? 0 : LastSystemError(); }

 private:
  int fd_;  // owned by the device
};

// A block device: a partition or a whole disk.
class BlockVolume final : public Volume {
 public:
  BlockVolume(std::unique_ptr<Device> device, int fd, dev_t number)
      : device_(std::move(device)), fd_(fd), sysDir_(SysDirOf(number)) {}
  ~BlockVolume() override {
    if (lockFd_ >= 0) ::close(lockFd_);
  }
  BlockVolume(const BlockVolume&) = delete;
  BlockVolume& operator=(const BlockVolume&) = delete;

  Device& Io() override { return *device_; }

  // An exclusive open of the node: the kernel refuses it while the volume (or, for a disk, one of
  // its partitions) is mounted or held exclusively by another program.
  uint32_t Lock() override {
    if (lockFd_ >= 0) return 0;
    lockFd_ = ::open(device_->Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    return lockFd_ >= 0 ? 0 : LastSystemError();
  }
  uint32_t Unlock() override {
    if (lockFd_ < 0) return kErrInvalidParam;
    ::close(lockFd_);
    lockFd_ = -1;
    return 0;
  }
  // An unmounted block device keeps no file system state in the kernel: writing the cache out is
  // all there is to do.
  uint32_t Dismount() override { return ::fsync(fd_) == 0 ? 0 : LastSystemError(); }

  uint32_t GetGeometry(DiskGeometry& geometry) override {
    int sectorSize = 0;
    uint64_t bytes = 0;
    if (::ioctl(fd_, BLKSSZGET, &sectorSize) != 0) return LastSystemError();
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return LastSystemError();
    uint64_t removable = 0;
    if (!ReadSysNumber(sysDir_ / "removable", removable)) ReadSysNumber(sysDir_ / ".." / "removable", removable);
    geometry = StandardGeometry(bytes, static_cast<uint32_t>(sectorSize), removable ? kMediaRemovable : kMediaFixed);
    hd_geometry hd{};
    if (::ioctl(fd_, HDIO_GETGEO, &hd) == 0 && hd.heads != 0 && hd.sectors != 0) {
      geometry.tracksPerCylinder = hd.heads;
      geometry.sectorsPerTrack = hd.sectors;
      geometry.cylinders = bytes / (uint64_t{hd.heads} * hd.sectors * static_cast<uint32_t>(sectorSize));
    }
    return 0;
  }

  uint32_t GetPartitionInfo(PartitionInfo& info) override {
    int sectorSize = 0;
    uint64_t bytes = 0;
    if (::ioctl(fd_, BLKSSZGET, &sectorSize) != 0 || sectorSize <= 0) return LastSystemError();
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return LastSystemError();
    uint64_t start = 0, number = 0;  // start in 512-byte units, as sysfs counts
    ReadSysNumber(sysDir_ / "start", start);
    ReadSysNumber(sysDir_ / "partition", number);
    info = PartitionInfo{};
    info.length = bytes;
    info.startingOffset = start * 512;
    info.hiddenSectors = static_cast<uint32_t>(info.startingOffset / static_cast<uint32_t>(sectorSize));
    info.partitionNumber = static_cast<uint32_t>(number);
    info.type = ReadTableType(info);
    return 0;
  }

  // The partition table is the disk's: sfdisk changes the entry's type, and the kernel needs to
  // hear nothing of it (a type change moves no partition).
  uint32_t SetPartitionType(uint8_t type) override {
    const std::string disk = DiskNode();
    if (disk.empty() || PartitionNumber() == 0) return kErrNotSupported;
    wchar_t hex[8] = {};
    std::swprintf(hex, 8, L"%x", type);
    const process::Outcome outcome =
        process::Run(L"sfdisk", {L"--quiet", L"--no-reread", L"--no-tell-kernel", L"--part-type",
                                 AnsiToWide(disk), std::to_wstring(PartitionNumber()), hex});
    if (!outcome.started) return outcome.systemError != 0 ? outcome.systemError : kErrNotFound;
    if (!outcome.exitCodeKnown || outcome.exitCode != 0) return kErrIo;
    return 0;
  }

 private:
  static fs::path SysDirOf(dev_t number) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/dev/block/%u:%u", kSysRoot, major(number), minor(number));
    std::error_code ec;
    const fs::path resolved = fs::canonical(name, ec);
    return ec ? fs::path(name) : resolved;
  }
  uint32_t PartitionNumber() const {
    uint64_t number = 0;
    ReadSysNumber(sysDir_ / "partition", number);
    return static_cast<uint32_t>(number);
  }
  // The node of the whole disk that holds this partition.
  std::string DiskNode() const {
    if (PartitionNumber() == 0) return {};
    const std::string parent = sysDir_.parent_path().filename().string();
    return parent.empty() ? std::string() : "/dev/" + parent;
  }
  // The type byte of a primary partition's entry in the disk's master boot record; 0 otherwise.
  uint8_t ReadTableType(const PartitionInfo& info) const {
    const std::string disk = DiskNode();
    if (disk.empty() || info.partitionNumber < 1 || info.partitionNumber > 4) return 0;
    const int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char sector[512] = {};
    const bool read = ::pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector);
    ::close(fd);
    if (!read || sector[510] != 0x55 || sector[511] != 0xAA) return 0;
    return sector[446 + 16 * (info.partitionNumber - 1) + 4];
  }

  std::unique_ptr<Device> device_;
  int fd_;  // owned by the device
  fs::path sysDir_;
  int lockFd_ = -1;
};

}  // namespace

namespace linuxvol {

std::string VolumeNodeName(const std::string& sysRoot, const std::string& disk) {
  const fs::path dir = fs::path(sysRoot) / "class" / "block" / disk;
  std::string best = disk;
  uint64_t bestNumber = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    uint64_t number = 0;
    if (!ReadSysNumber(entry.path() / "partition", number) || number == 0) continue;
    if (bestNumber == 0 || number < bestNumber) {
      bestNumber = number;
      best = entry.path().filename().string();
    }
  }
  return best;
}

}  // namespace linuxvol

bool IsSystemBackend(Backend& backend) { return dynamic_cast<linuxsys::LinuxBackend*>(&backend) != nullptr; }

std::unique_ptr<Volume> OpenSystemVolume(Backend& backend, const std::string& path, uint32_t& systemError) {
  auto& system = dynamic_cast<linuxsys::LinuxBackend&>(backend);
  std::string node = system.ResolvePath(path);
  if (node.empty()) {
    systemError = kErrNotFound;
    return nullptr;
  }
  char letter = 0;
  if (ParseVolumePath(path, letter)) {
    const fs::path unit(node);
    node = (unit.parent_path() / linuxvol::VolumeNodeName(kSysRoot, unit.filename().string())).string();
  }
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    systemError = LastSystemError();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
    systemError = S_ISDIR(st.st_mode) ? kErrAccessDenied : kErrInvalidParam;
    ::close(fd);
    return nullptr;
  }
  systemError = 0;
  auto device = std::make_unique<linuxsys::LinuxDevice>(fd, node, SystemIoctl, kSysRoot, "/");
  if (S_ISREG(st.st_mode)) return std::make_unique<FileVolume>(std::move(device), fd);
  return std::make_unique<BlockVolume>(std::move(device), fd, st.st_rdev);
}

bool IsHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

bool MakeHidden(const fs::path& path) { return IsHidden(path) && fs::exists(path); }

bool CopyFileReplacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

LocalClock LocalTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  LocalClock clock;
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &clock.time);
  clock.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
  return clock;
}

}  // namespace plat::storage
