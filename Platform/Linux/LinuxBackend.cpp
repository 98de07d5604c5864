/*
 * Maps the Linux block-device tree to the suite's drive letters and physical indexes, and carries
 * its device operations on open nodes. ReadInventory reads sysfs, AssignLetters orders the units,
 * and each letter, type, path or number query rebuilds that layout, so these queries keep no
 * layout between calls. LinuxBackend::Open resolves a suite path to a /dev node and hands the
 * descriptor to a LinuxDevice, which owns and closes it. Pass-through goes through SG_IO; when the
 * kernel refuses it for lack of permission, the request goes to the process's privileged channel
 * if there is one, and either way the reply is settled the same way.
 */
#include "LinuxBackend.h"

#include "HelperChannel.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace fs = std::filesystem;

namespace plat {

std::shared_ptr<Backend> MakeSystemBackend() { return std::make_shared<linuxsys::LinuxBackend>(); }

namespace linuxsys {
namespace {

constexpr uint32_t kErrTimeout = 121;  // as ERROR_SEM_TIMEOUT
constexpr unsigned kDriverSense = 0x08;
constexpr unsigned kDidTimeOut = 0x03;

// Only the first line, without its newline; a missing or unreadable file gives an empty string,
// which callers treat as unknown.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  if (in) std::getline(in, text);
  return text;
}

bool ParseScsiAddress(const std::string& text, BlockEntry& e) {
  int h, c, t, l;
  char tail;
  // The extra %c turns any trailing character into a fifth field, so only exact text like
  // "2:0:0:0" passes; any other device name fails and the entry stays non-SCSI.
  if (std::sscanf(text.c_str(), "%d:%d:%d:%d%c", &h, &c, &t, &l, &tail) != 4) return false;
  e.host = h; e.channel = c; e.target = t; e.lun = l;
  return true;
}

// The disk that holds the file system of rootPath; empty when the tree has no such disk.
std::string RootDisk(const std::vector<BlockEntry>& entries, const std::string& rootPath) {
  struct stat st {};
  // st_dev is the device of the file system holding rootPath, so a root on sda2 (8:2) gives "sda"
  // through the partition's parent.
  if (::stat(rootPath.c_str(), &st) != 0) return {};
  return DiskOfDevice(entries, major(st.st_dev), minor(st.st_dev));
}

}  // namespace

std::vector<BlockEntry> ReadInventory(const std::string& sysRoot) {
  std::vector<BlockEntry> entries;
  const fs::path classBlock = fs::path(sysRoot) / "class" / "block";
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(classBlock, ec)) {
    BlockEntry e;
    e.name = item.path().filename().string();
    const fs::path dir = item.path();
    unsigned major = 0, minor = 0;
    if (std::sscanf(ReadSmallFile(dir / "dev").c_str(), "%u:%u", &major, &minor) == 2) {
      e.major = major;
      e.minor = minor;
    }
    e.isPartition = fs::exists(dir / "partition", ec);
    e.removable = ReadSmallFile(dir / "removable") == "1";
    const std::string size = ReadSmallFile(dir / "size");
    e.sectors = size.empty() ? 0 : std::strtoull(size.c_str(), nullptr, 10);
    if (!e.isPartition && fs::exists(dir / "device", ec)) {
      const fs::path device = fs::canonical(dir / "device", ec);
      if (!ec && ParseScsiAddress(device.filename().string(), e)) {
        e.isScsi = true;
        const std::string type = ReadSmallFile(dir / "device" / "type");
        e.scsiType = type.empty() ? -1 : std::atoi(type.c_str());
      }
      ec.clear();
    }
    entries.push_back(std::move(e));
  }
  // A partition's disk is the entry whose folder holds the partition's folder.
  for (auto& e : entries) {
    if (!e.isPartition) continue;
    for (const auto& d : entries) {
      // sysfs keeps a partition's folder inside its disk's folder, as in class/block/sda/sda1,
      // which is how sda is found as sda1's parent.
      if (!d.isPartition && fs::exists(classBlock / d.name / e.name, ec)) {
        e.parent = d.name;
        break;
      }
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const BlockEntry& a, const BlockEntry& b) { return a.name < b.name; });
  return entries;
}

std::string DiskOfDevice(const std::vector<BlockEntry>& entries, unsigned major, unsigned minor) {
  for (const auto& e : entries) {
    // A partition answers with its disk, so 8:1 (sda1) gives "sda"; an unknown number gives an
    // empty name.
    if (e.major == major && e.minor == minor) return e.isPartition ? e.parent : e.name;
  }
  return {};
}

Layout ReadLayout(const std::string& sysRoot, const std::string& rootPath) {
  const auto entries = ReadInventory(sysRoot);
  return AssignLetters(entries, RootDisk(entries, rootPath));
}

uint32_t DeviceNumberOf(const std::string& sysRoot, const std::string& rootPath, unsigned major,
                        unsigned minor, DeviceNumber& number) {
  const auto entries = ReadInventory(sysRoot);
  const std::string disk = DiskOfDevice(entries, major, minor);
  if (disk.empty()) return kErrNotFound;
  // The disk must also hold a letter; a disk without one (not a SCSI type 0 or 5, or past Z) gives
  // kErrNotFound.
  for (const auto& u : AssignLetters(entries, RootDisk(entries, rootPath)).units) {
    if (u.name == disk) {
      number = u.number;
      return 0;
    }
  }
  return kErrNotFound;
}

Layout AssignLetters(const std::vector<BlockEntry>& entries, const std::string& rootDisk) {
  Layout layout;
  std::vector<const BlockEntry*> scsi;
  const BlockEntry* root = nullptr;
  for (const auto& e : entries) {
    if (e.isPartition) continue;
    // The root disk is taken out first, so it never also appears among the other lettered units,
    // whatever its type.
    if (!rootDisk.empty() && e.name == rootDisk) {
      root = &e;
      continue;
    }
    // Only SCSI peripheral types 0 and 5 get letters; other block devices, and SCSI units of other
    // types, are left out.
    if (e.isScsi && (e.scsiType == 0 || e.scsiType == 5)) scsi.push_back(&e);
  }
  std::sort(scsi.begin(), scsi.end(), [](const BlockEntry* a, const BlockEntry* b) {
    return std::tie(a->host, a->channel, a->target, a->lun, a->name) <
           std::tie(b->host, b->channel, b->target, b->lun, b->name);
  });
  // Slot 0 always belongs to the root disk and is empty when none was found, so the other disks
  // start at index 1 and ResolvePath reads an empty slot as no unit.
  layout.physical.push_back(root != nullptr ? root->name : std::string());
  if (root != nullptr) {
    // The root disk takes C whenever it was found among the entries, with physical number 0.
    layout.units.push_back({'C', root->name, kDriveFixed, {kDeviceDisk, 0, 0}});
  }
  char next = 'D';
  for (const BlockEntry* e : scsi) {
    // Letters stop at Z: at most 23 units get D to Z, and later units in address order get neither
    // a letter nor an index.
    if (next > 'Z') break;
    LetteredUnit unit;
    unit.letter = next++;
    unit.name = e->name;
    if (e->scsiType == 5) {
      unit.driveType = kDriveCdRom;
      // Example: root vda, sr0 at 1:0:0:0 and a type-0 sdb at 2:0:0:0 give sr0 letter D as CD-ROM
      // 0, and sdb letter E as physical 1.
      unit.number = {kDeviceCdRom, static_cast<uint32_t>(layout.cdroms.size()), 0};
      layout.cdroms.push_back(e->name);
    } else {
      unit.driveType = e->removable ? kDriveRemovable : kDriveFixed;
      unit.number = {kDeviceDisk, static_cast<uint32_t>(layout.physical.size()), 0};
      layout.physical.push_back(e->name);
    }
    layout.units.push_back(std::move(unit));
  }
  return layout;
}

sg_io_hdr_t MakeSgIoHeader(const ScsiRequest& request, unsigned char* cdb, unsigned char* sense) {
  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(cdb, request.cdb.data(), request.cdb.size());
  h.interface_id = 'S';
  // A zero length sends no data whatever the direction, so the kernel gets neither a buffer nor a
  // length.
  if (request.dataLength == 0 || request.direction == kNoData) {
    h.dxfer_direction = SG_DXFER_NONE;
  } else if (request.direction == kDataOut) {
    h.dxfer_direction = SG_DXFER_TO_DEV;
  } else {
    h.dxfer_direction = SG_DXFER_FROM_DEV;
  }
  h.cmd_len = request.cdbLength;
  h.mx_sb_len = kSenseRequested;
  h.dxfer_len = h.dxfer_direction == SG_DXFER_NONE ? 0 : request.dataLength;
  h.dxferp = h.dxfer_direction == SG_DXFER_NONE ? nullptr : request.data;
  h.cmdp = cdb;
  h.sbp = sense;
  // SG_IO counts its time-out in milliseconds: 30 seconds becomes 30000.
  h.timeout = request.timeoutSeconds * 1000u;
  return h;
}

ScsiReply FoldSgIoResult(int ioctlResult, int error, const sg_io_hdr_t& header,
                         const unsigned char* sense) {
  ScsiReply reply;
  // Until the call is known to have run, the whole length counts as not transferred.
  reply.residual = header.dxfer_len;
  if (ioctlResult < 0) {
    reply.systemError = SystemErrorOf(error);
    return reply;
  }
  // Only the "sense available" bit of the driver status may be set; any other driver bit or any
  // host status means the command reached no result.
  if (header.host_status != 0 || (header.driver_status & ~kDriverSense) != 0) {
    reply.systemError = header.host_status == kDidTimeOut ? kErrTimeout : kErrIo;
    reply.transportError = true;
    return reply;
  }
  reply.completed = true;
  reply.scsiStatus = header.status;
  // The residual is clamped to the transfer length: a resid of 600 on a 512-byte transfer reads as
  // 512, and a negative one as 0.
  reply.residual = header.resid <= 0 ? 0 : std::min(static_cast<uint32_t>(header.resid), header.dxfer_len);
  const size_t n = std::min<size_t>(header.sb_len_wr, reply.sense.size());
  std::memcpy(reply.sense.data(), sense, n);
  return reply;
}

LinuxDevice::LinuxDevice(int fd, std::string path, IoctlFunction ioctlFunction, std::string sysRoot,
                         std::string rootPath)
    : fd_(fd),
      path_(std::move(path)),
      ioctl_(std::move(ioctlFunction)),
      sysRoot_(std::move(sysRoot)),
      rootPath_(std::move(rootPath)) {}

LinuxDevice::~LinuxDevice() {
  if (fd_ >= 0) ::close(fd_);
}

ScsiReply LinuxDevice::ScsiPassThrough(const ScsiRequest& request) {
  // Rejected before the kernel sees them: empty or over-16-byte blocks, transfers above
  // kMaxScsiTransfer, and a data length with a direction but no buffer.
  if (request.cdbLength == 0 || request.cdbLength > 16 || request.dataLength > kMaxScsiTransfer ||
      (request.dataLength != 0 && request.direction != kNoData && request.data == nullptr)) {
    return FailedReply(request, kErrInvalidParam);
  }
  unsigned char cdb[16];
  unsigned char sense[32] = {};
  sg_io_hdr_t header = MakeSgIoHeader(request, cdb, sense);
  // errno is cleared before the call and read right after it, so a stale or later value is not
  // taken for this call's error.
  errno = 0;
  const int result = ioctl_(fd_, SG_IO, &header);
  const int error = errno;
  // Only a permission refusal goes to the helper; other failures, and a refusal with no channel
  // installed, fall through to FoldSgIoResult.
  if (result < 0 && (error == EPERM || error == EACCES)) {
    // The system keeps this command to privileged processes (WRITE BUFFER needs CAP_SYS_RAWIO):
    // the helper sends it when it is one of the library's vendor commands to one of our disks.
    if (const auto channel = CurrentPrivilegedChannel()) {
      ScsiReply reply = channel->PassThrough(path_, request);
      SettleReply(request, reply);
      // A helper refusal still reads as access denied, so the node is noted as refused just as a
      // direct refusal is.
      if (reply.Result() == ScsiResult::kOsError && reply.systemError == kErrAccessDenied) NoteRefusedPassThrough(path_);
      return reply;
    }
  }
  ScsiReply reply = FoldSgIoResult(result, error, header, sense);
  SettleReply(request, reply);
  if (reply.Result() == ScsiResult::kOsError && reply.systemError == kErrAccessDenied) NoteRefusedPassThrough(path_);
  return reply;
}

uint32_t LinuxDevice::SetPosition(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return LastSystemError();
  return 0;
}

uint32_t LinuxDevice::Read(void* buffer, uint32_t length, uint32_t& done) {
  done = 0;
  // One read call: done may be less than length, and is 0 at the end of the node.
  const ssize_t n = ::read(fd_, buffer, length);
  if (n < 0) return LastSystemError();
  done = static_cast<uint32_t>(n);
  return 0;
}

uint32_t LinuxDevice::Write(const void* buffer, uint32_t length, uint32_t& done) {
  done = 0;
  const ssize_t n = ::write(fd_, buffer, length);
  if (n < 0) return LastSystemError();
  done = static_cast<uint32_t>(n);
  return 0;
}

uint32_t LinuxDevice::GetDeviceNumber(DeviceNumber& number) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return LastSystemError();
  // Only block nodes have a number in the layout; a character node such as a SCSI generic one
  // gives kErrInvalidParam.
  if (!S_ISBLK(st.st_mode)) return kErrInvalidParam;
  return DeviceNumberOf(sysRoot_, rootPath_, major(st.st_rdev), minor(st.st_rdev), number);
}

uint32_t LinuxDevice::GetLength(uint64_t& bytes) {
  uint64_t size = 0;
  // BLKGETSIZE64 answers in bytes for block devices; a regular file falls back to its st_size.
  if (ioctl_(fd_, BLKGETSIZE64, &size) == 0) {
    bytes = size;
    return 0;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  return LastSystemError();
}

uint32_t LinuxDevice::GetSerialNumber(std::string& serial) {
  // INQUIRY, vital product data page 0x80 (unit serial number).
  unsigned char page[252] = {};
  ScsiRequest request;
  // INQUIRY with the EVPD bit (byte 1 = 0x01) asks for page 0x80, and the 252-byte allocation fits
  // the one-byte length at byte 4.
  request.cdb = {0x12, 0x01, 0x80, 0x00, sizeof page, 0};
  request.cdbLength = 6;
  request.direction = kDataIn;
  request.dataLength = sizeof page;
  request.data = page;
  const ScsiReply reply = ScsiPassThrough(request);
  if (!reply.completed) return reply.systemError;
  // Byte 1 of the answer must name page 0x80; a unit that answers with another page has no serial
  // to give.
  if (reply.scsiStatus != 0 || page[1] != 0x80) return kErrNotSupported;
  // Byte 3 is the page length, clamped to the 248 bytes after the 4-byte header.
  const size_t length = std::min<size_t>(page[3], sizeof page - 4);
  std::string text(reinterpret_cast<const char*>(page + 4), length);
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  // Leading and trailing spaces go: "  AB12  " becomes "AB12", and an all-space serial becomes
  // empty.
  serial = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return 0;
}

uint32_t LinuxDevice::HubDescriptorRequest(uint8_t*, uint32_t) {
  // Linux has no hub request on a device node; descriptors are read from sysfs instead.
  return kErrNotSupported;
}

uint32_t SystemErrorOf(int errnoValue) {
  switch (errnoValue) {
    case EACCES:
    case EPERM:
      return kErrAccessDenied;
    case EIO:
      return kErrIo;  // errno 5 would read as a refusal
    default:
      return static_cast<uint32_t>(errnoValue);
  }
}

LinuxBackend::LinuxBackend(std::string sysRoot, std::string devRoot, std::string rootPath, OpenFunction open)
    : sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)),
      rootPath_(std::move(rootPath)),
      open_(open ? std::move(open) : OpenFunction([](const char* node, int flags) { return ::open(node, flags); })) {}

Layout LinuxBackend::CurrentLayout() const { return ReadLayout(sysRoot_, rootPath_); }

uint32_t LinuxBackend::LogicalDrives() {
  uint32_t mask = 0;
  // One bit per letter, with A at bit 0: C and D give 0x0C.
  for (const auto& u : CurrentLayout().units) mask |= 1u << (u.letter - 'A');
  return mask;
}

int LinuxBackend::DriveTypeOf(char letter) {
  for (const auto& u : CurrentLayout().units) {
    if (u.letter == letter) return u.driveType;
  }
  return kDriveNoRootDir;
}

std::string LinuxBackend::ResolvePath(const std::string& path) const {
  char letter = 0;
  int index = 0;
  if (ParseVolumePath(path, letter)) {
    for (const auto& u : CurrentLayout().units) {
      if (u.letter == letter) return devRoot_ + "/" + u.name;
    }
    return {};
  }
  if (ParsePhysicalDrivePath(path, index)) {
    const Layout layout = CurrentLayout();
    // Index 0 is the root disk's slot and may be empty, which reads as no unit, like an
    // out-of-range index.
    if (index < 0 || static_cast<size_t>(index) >= layout.physical.size() || layout.physical[index].empty())
      return {};
    return devRoot_ + "/" + layout.physical[index];
  }
  // Anything that is neither a volume nor a physical-drive name is used as a node path unchanged.
  return path;
}

std::unique_ptr<Device> LinuxBackend::Open(const std::string& path, const OpenOptions& options,
                                           uint32_t& systemError) {
  const std::string node = ResolvePath(path);
  if (node.empty()) {
    systemError = kErrNotFound;
    return nullptr;
  }
  int flags = O_CLOEXEC | O_NONBLOCK;
  // Write alone opens write-only; read alone, or neither, opens read-only.
  flags |= options.write ? (options.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (options.writeThrough) flags |= O_SYNC;
  const int fd = open_(node.c_str(), flags);
  if (fd < 0) {
    systemError = SystemErrorOf(errno);
    return nullptr;
  }
  systemError = 0;
  // The device takes ownership of fd and closes it when destroyed; its ioctl is the system's own.
  return std::make_unique<LinuxDevice>(
      fd, node, [](int f, unsigned long request, void* argument) { return ::ioctl(f, request, argument); },
      sysRoot_, rootPath_);
}

}  // namespace linuxsys
}  // namespace plat
