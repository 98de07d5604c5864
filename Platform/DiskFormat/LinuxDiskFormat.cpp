// The drive format with Linux's own means: the table is written onto the disk node by our code,
// the kernel re-reads it (BLKRRPART), whatever is mounted from the volume is unmounted, and the
// format tools run with an argument vector.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../Linux/LinuxBackend.h"
#include "../Storage/LinuxStorage.h"
#include "Clock/Clock.h"
#include "DiskFormatInternal.h"
#include "LinuxDiskFormat.h"
#include "MkfsTool.h"
#include "PartitionTable.h"

namespace fs = std::filesystem;

namespace plat::diskformat {
namespace linuxfmt {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Mount points write blanks and a few other bytes as three octal digits after a backslash.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by three octal digits that all lie inside the field is decoded.
    // Any other byte is copied as it stands, including a backslash too close to the end. Example:
    // "\040" gives 0*64 + 4*8 + 0 = 32, one byte.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      // This skips the three digits; the loop's own increment then moves past the group.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

// Takes the first five blank-separated fields of each line: mount ID, parent ID, major:minor, root
// and mount point, in the mountinfo layout. Only the device numbers and the unescaped mount point
// are kept. A line with fewer fields, or with a device field that is not two numbers joined by a
// colon, is skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, target;
    if (!(fields >> id >> parent >> device >> root >> target)) continue;
    MountEntry e;
    if (std::sscanf(device.c_str(), "%u:%u", &e.major, &e.minor) != 2) continue;
    e.target = Unescape(target);
    mounts.push_back(std::move(e));
  }
  return mounts;
}

Failure UnmountMatching(const std::vector<MountEntry>& mounts, const std::function<bool(unsigned, unsigned)>& matches,
                        const Unmounter& unmount) {
  // Reverse order puts the latest mount first. A mount made inside another one's mount point is
  // therefore released before the one beneath it, which would otherwise refuse as busy.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (!matches(it->major, it->minor)) continue;
    // Mounts already released stay released; nothing is remounted when a later one fails.
    if (const int error = unmount(it->target); error != 0) return {"umount2", static_cast<uint32_t>(error)};
  }
  return {};
}

Failure RereadTable(const std::function<int()>& reread) {
  constexpr auto kBusyFor = std::chrono::seconds(10);
  const auto start = SteadyNow();
  // Only EBUSY is retried. The first ask that still gets EBUSY once 10 seconds have passed since
  // the start ends the loop.
  for (;;) {
    const int error = reread();
    if (error == 0) return {};
    if (error != EBUSY || SteadyNow() - start >= kBusyFor) return {"BLKRRPART", static_cast<uint32_t>(error)};
    Pause(100);
  }
}

}  // namespace linuxfmt

namespace {

constexpr const char* kSysRoot = "/sys";
constexpr uint64_t kEraseBytes = 64 * 1024;
constexpr int kNodeWaitTries = 50;  // 100 ms apart

// A file descriptor closed with its owner.
class Fd {
 public:
  // The default of -1 marks no descriptor. Copying is deleted so exactly one owner closes it.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The held descriptor is closed before the new one is taken, so reopening through the same Fd
  // does not leave the old one open.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Pairs the request name with the system error left by the call just made, so it must be called
// right after the failing call.
Failure Errno(const char* request) { return {request, LastSystemError()}; }

// Only the Linux backend turns the suite's path into a device node. Under any other backend the
// answer is empty, which OpenNode reports as not found.
std::string NodeOf(const std::string& suiteName) {
  auto* system = dynamic_cast<linuxsys::LinuxBackend*>(&Current());
  return system != nullptr ? system->ResolvePath(suiteName) : std::string();
}

// O_CLOEXEC closes the descriptor in any program this process starts by exec.
Failure OpenNode(const std::string& node, Fd& fd) {
  if (node.empty()) return {"open", kErrNotFound};
  fd.reset(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  return fd.get() < 0 ? Errno("open") : Failure{};
}

// Block devices answer BLKGETSIZE64; an image held in a regular file falls back to its file size.
// Anything else fails under the BLKGETSIZE64 name.
Failure SizeOf(int fd, uint64_t& bytes) {
  if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes = static_cast<uint64_t>(st.st_size);
    return {};
  }
  return Errno("BLKGETSIZE64");
}

// Writes in pieces of at most 1 MiB and resumes after short writes. A write of zero bytes becomes
// an I/O failure, so the loop cannot spin without progress.
Failure WriteAll(int fd, uint64_t offset, const uint8_t* data, uint64_t length) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, std::min<uint64_t>(length, 1 << 20), static_cast<off_t>(offset));
    if (n <= 0) return n < 0 ? Errno("write") : Failure{"write", kErrIo};
    data += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return {};
}

Failure Zero(int fd, uint64_t offset, uint64_t length) {
  // One buffer of at most 1 MiB is reused for every piece. A zero length gives an empty buffer and
  // no write.
  const std::vector<uint8_t> zeros(std::min<uint64_t>(length, 1 << 20), 0);
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = std::min<uint64_t>(zeros.size(), length - done);
    if (const Failure f = WriteAll(fd, offset + done, zeros.data(), n); f.Failed()) return f;
    done += n;
  }
  return {};
}

// Writes out the cache and has the kernel read the table again. A plain file has no table to read.
Failure Reread(int fd) {
  // The sync comes first so the bytes just written are on the device before the kernel reads its
  // table from it.
  if (::fsync(fd) != 0) return Errno("fsync");
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errno("fstat");
  if (!S_ISBLK(st.st_mode)) return {};
  // ioctl answers -1 with errno set; the lambda turns that into the 0-or-errno answer that
  // RereadTable expects.
  return linuxfmt::RereadTable([fd] { return ::ioctl(fd, BLKRRPART) == 0 ? 0 : errno; });
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Unmounts everything mounted from the device `number` or, for a whole disk, from its partitions.
Failure UnmountFrom(dev_t number) {
  // /sys/dev/block/MAJ:MIN links to the device's directory. For a whole disk the last component is
  // the disk name, e.g. 8:0 resolving to a directory named sda. If the link does not resolve, only
  // exact device matches are unmounted.
  const std::string disk = [&] {
    std::error_code ec;
    const fs::path dir = fs::canonical(fs::path(kSysRoot) / "dev" / "block" /
                                           (std::to_string(major(number)) + ":" + std::to_string(minor(number))),
                                       ec);
    return ec ? std::string() : dir.filename().string();
  }();
  const auto matches = [&](unsigned ma, unsigned mi) {
    if (ma == major(number) && mi == minor(number)) return true;
    if (disk.empty()) return false;
    std::error_code ec;
    const fs::path dir = fs::canonical(fs::path(kSysRoot) / "dev" / "block" / (std::to_string(ma) + ":" + std::to_string(mi)), ec);
    // A partition's directory sits inside its disk's, so 8:1 resolving to .../sda/sda1 has the
    // parent sda and matches. When `number` is itself a partition, no device's parent carries its
    // name, so only the exact match counts.
    return !ec && dir.parent_path().filename() == disk;  // a partition of this disk
  };
  return linuxfmt::UnmountMatching(linuxfmt::ParseMountInfo(ReadText("/proc/self/mountinfo")), matches,
                                   [](const std::string& target) { return ::umount2(target.c_str(), 0) == 0 ? 0 : errno; });
}

// Only a block device has mounts to release; a plain image file passes straight through.
Failure UnmountDisk(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errno("fstat");
  return S_ISBLK(st.st_mode) ? UnmountFrom(st.st_rdev) : Failure{};
}

// The node of the first partition of a disk node; empty while the kernel has not made it.
std::string FirstPartitionNode(const std::string& diskNode) {
  const fs::path disk(diskNode);
  const std::string name = storage::linuxvol::VolumeNodeName(kSysRoot, disk.filename().string());
  // When the name VolumeNodeName gives is the disk's own name, there is no partition node and the
  // answer is empty. Otherwise the node must also exist in the disk node's directory.
  if (name == disk.filename().string()) return {};
  const fs::path node = disk.parent_path() / name;
  std::error_code ec;
  return fs::exists(node, ec) ? node.string() : std::string();
}

class LinuxVolume final : public VolumeTarget {
 public:
  explicit LinuxVolume(char letter) : letter_(letter) {}

  // The unit's first partition when the unit holds a table (not there yet: not found), else the unit.
  Failure Open() override {
    const std::string unit = NodeOf(VolumePath(letter_));
    Fd unitFd;
    if (const Failure f = OpenNode(unit, unitFd); f.Failed()) return f;
    uint64_t unitBytes = 0;
    if (const Failure f = SizeOf(unitFd.get(), unitBytes); f.Failed()) return f;
    FoundPartition found;
    const auto read = [&](uint64_t offset, void* buffer, uint32_t length) {
      return ::pread(unitFd.get(), buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
    };
    // A read error fails the open. A disk without a recognised table is formatted as it stands,
    // from offset 0 with no hidden sectors.
    if (!FindFirstPartition(read, unitBytes, found)) return Errno("read");
    node_ = unit;
    hiddenSectors_ = 0;
    if (found.table) {
      node_ = FirstPartitionNode(unit);
      if (node_.empty()) return {"open", kErrNotFound};
      // The start in sectors goes to the format tool. The partition at byte 0x8000 that PlanTable
      // makes gives 64.
      hiddenSectors_ = found.offset / kSectorBytes;
    }
    return OpenNode(node_, fd_);
  }
  Failure Size(uint64_t& bytes) override { return SizeOf(fd_.get(), bytes); }
  Failure Dismount() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Errno("fstat");
    if (S_ISBLK(st.st_mode)) {
      if (const Failure f = UnmountFrom(st.st_rdev); f.Failed()) return f;
    }
    // After unmounting, the data is synced and the descriptor closed, so Format opens the node
    // afresh.
    if (::fsync(fd_.get()) != 0) return Errno("fsync");
    fd_.reset();
    return {};
  }
  Failure Load() override { return {}; }
  Failure Format(uint32_t fileSystem, const FormatRequest& request, Failure& routine) override {
    routine = {};
    {
      // The erase runs in its own scope, so this descriptor is synced and closed before the tool
      // opens the node. The first 64 KiB are zeroed, or the whole node when it is smaller.
      Fd fd;
      if (const Failure f = OpenNode(node_, fd); f.Failed()) return f;
      uint64_t bytes = 0;
      if (const Failure f = SizeOf(fd.get(), bytes); f.Failed()) return f;
      if (const Failure f = Zero(fd.get(), 0, std::min(bytes, kEraseBytes)); f.Failed()) return f;
      if (::fsync(fd.get()) != 0) return Errno("fsync");
    }
    struct stat st {};
    // A regular file here is an image; Command adds the flag mkfs.ntfs needs for it.
    const bool plainFile = ::stat(node_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // An unknown fileSystem gives an empty command, which Run refuses as an invalid parameter.
    // `routine` is only cleared on this side.
    return mkfs::Run(mkfs::Command(fileSystem, request, hiddenSectors_, node_, plainFile));
  }
  Failure FileSystemName(std::string& name) override {
    // Opened read-only and apart from fd_, which Dismount may already have closed.
    Fd fd(::open(node_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Errno("open");
    uint8_t sector[kSectorBytes];
    if (::pread(fd.get(), sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector)) return Errno("read");
    name = FileSystemOfBootSector(sector, sizeof sector);
    return {};
  }

 private:
  char letter_;
  std::string node_;
  uint64_t hiddenSectors_ = 0;
  Fd fd_;
};

}  // namespace

Failure SystemClearPartitionTable(unsigned physicalDrive) {
  Fd fd;
  if (const Failure f = OpenNode(NodeOf(PhysicalDrivePath(static_cast<int>(physicalDrive))), fd); f.Failed()) return f;
  // Volumes are unmounted before their table is zeroed. The kernel rereads only after the zeros
  // are written and synced.
  if (const Failure f = UnmountDisk(fd.get()); f.Failed()) return f;
  uint64_t bytes = 0;
  if (const Failure f = SizeOf(fd.get(), bytes); f.Failed()) return f;
  // The first and the last MiB hold a master boot record or the primary and the backup GUID
  // structures that PlanTable writes.
  for (const ByteRange& r : WipeRanges(bytes)) {
    if (const Failure f = Zero(fd.get(), r.offset, r.length); f.Failed()) return f;
  }
  return Reread(fd.get());
}

Failure SystemCreatePartition(unsigned physicalDrive) {
  const std::string node = NodeOf(PhysicalDrivePath(static_cast<int>(physicalDrive)));
  Fd fd;
  if (const Failure f = OpenNode(node, fd); f.Failed()) return f;
  uint64_t bytes = 0;
  if (const Failure f = SizeOf(fd.get(), bytes); f.Failed()) return f;
  TableIdentity identity;
  // A failed or short read leaves mbrSignature at 0, as does a sector without the boot mark, and
  // PlanTable then draws a fresh signature. A readable record keeps the disk's signature.
  uint8_t mbr[kSectorBytes] = {};
  if (::pread(fd.get(), mbr, sizeof mbr, 0) == static_cast<ssize_t>(sizeof mbr))
    identity.mbrSignature = MbrSignature(mbr, sizeof mbr);
  TablePlan plan;
  if (!PlanTable(bytes, identity, plan)) return {"PlanTable", kErrInvalidParam};
  for (const TableWrite& w : plan.writes) {
    if (const Failure f = WriteAll(fd.get(), w.offset, w.bytes.data(), w.bytes.size()); f.Failed()) return f;
  }
  if (const Failure f = Reread(fd.get()); f.Failed()) return f;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  // Waits for the kernel to create the first partition's node. Attempts 1 to 49 each pause 100 ms,
  // so the wait ends as not found after about 4.9 s.
  for (int attempt = 1; FirstPartitionNode(node).empty(); ++attempt) {
    if (attempt == kNodeWaitTries) return {"partition node", kErrNotFound};
    Pause(100);
  }
  return {};
}

std::unique_ptr<VolumeTarget> SystemVolumeTarget(char letter) { return std::make_unique<LinuxVolume>(letter); }

}  // namespace plat::diskformat
