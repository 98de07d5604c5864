// Linux backend: sysfs inventory, stable drive letters, SG_IO pass-through.
#pragma once

#include <scsi/sg.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform.h"

namespace plat::linuxsys {

// One entry of /sys/class/block.
struct BlockEntry {
  std::string name;          // "sda", "sda1", "sr0", "vda"
  bool isPartition = false;
  std::string parent;        // the whole disk of a partition
  unsigned major = 0, minor = 0;
  bool isScsi = false;       // has a SCSI address
  int host = 0, channel = 0, target = 0, lun = 0;
  int scsiType = -1;         // peripheral device type: 0 disk, 5 CD-ROM
  bool removable = false;
  uint64_t sectors = 0;      // in 512-byte units
};

// A unit that received a drive letter.
struct LetteredUnit {
  char letter = 0;
  std::string name;          // node name under /dev
  int driveType = kDriveUnknown;
  DeviceNumber number;
};

struct Layout {
  std::vector<LetteredUnit> units;       // sorted by letter
  std::vector<std::string> physical;     // node name per physical drive index
  std::vector<std::string> cdroms;       // node name per CD-ROM index
};

std::vector<BlockEntry> ReadInventory(const std::string& sysRoot);

// Letters and indexes. The disk that holds the root file system is physical drive 0 and, when
// it is a SCSI unit, letter C. The other SCSI disks and CD-ROM units follow in the order of their
// SCSI address (host, channel, target, LUN), so the units of one device get neighbouring letters,
// from D upwards; SCSI disks take physical indexes from 1, CD-ROM units CD-ROM indexes from 0.
Layout AssignLetters(const std::vector<BlockEntry>& entries, const std::string& rootDisk);

// The whole-disk name that holds the device number dev ("8:1" -> "sda").
std::string DiskOfDevice(const std::vector<BlockEntry>& entries, unsigned major, unsigned minor);

// The letters and indexes of the tree at sysRoot, the disk that holds rootPath's file system being
// the system disk.
Layout ReadLayout(const std::string& sysRoot, const std::string& rootPath);
// The number that layout gives the unit of block device major:minor (a disk or one of its
// partitions): 0, or kErrNotFound when no unit holds it.
uint32_t DeviceNumberOf(const std::string& sysRoot, const std::string& rootPath, unsigned major,
                        unsigned minor, DeviceNumber& number);

// The SG_IO request for a pass-through request; `sense` has room for 32 bytes.
sg_io_hdr_t MakeSgIoHeader(const ScsiRequest& request, unsigned char* cdb, unsigned char* sense);
// The reply the suite sees for a finished SG_IO call: a failed ioctl is a system error (as
// SystemErrorOf reads errno: the kernel's refusal of a command is kErrAccessDenied), a host or
// driver error (other than "sense available") a transport error; otherwise the status, the sense
// bytes and the residual come back as the call left them.
ScsiReply FoldSgIoResult(int ioctlResult, int error, const sg_io_hdr_t& header,
                         const unsigned char* sense);

// The events that take a layout to the next: removals of units that went or changed, then
// arrivals of units that came or changed.
std::vector<DeviceEvent> DiffLayouts(const Layout& before, const Layout& after, const std::string& devRoot);

using IoctlFunction = std::function<int(int fd, unsigned long request, void* argument)>;

class LinuxDevice final : public Device {
 public:
  // sysRoot and rootPath as the backend's: they give the device its number.
  LinuxDevice(int fd, std::string path, IoctlFunction ioctlFunction, std::string sysRoot,
              std::string rootPath);
  ~LinuxDevice() override;
  LinuxDevice(const LinuxDevice&) = delete;
  LinuxDevice& operator=(const LinuxDevice&) = delete;

  const std::string& Path() const override { return path_; }
  ScsiReply ScsiPassThrough(const ScsiRequest& request) override;
  uint32_t SetPosition(uint64_t offset) override;
  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override;
  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override;
  uint32_t GetDeviceNumber(DeviceNumber& number) override;
  uint32_t GetLength(uint64_t& bytes) override;
  uint32_t GetSerialNumber(std::string& serial) override;
  uint32_t HubDescriptorRequest(uint8_t* request, uint32_t length) override;

 private:
  int fd_;
  std::string path_;
  IoctlFunction ioctl_;
  std::string sysRoot_;
  std::string rootPath_;
};

// The system error an open or a pass-through reports, as the layers above compare it on every
// platform: a refusal (EACCES, EPERM) is kErrAccessDenied and an I/O error kErrIo, as the Windows
// backend reports them; other errno values stand.
uint32_t SystemErrorOf(int errnoValue);

// How the backend opens a node (::open; tests stand in a refusing one).
using OpenFunction = std::function<int(const char* path, int flags)>;

class LinuxBackend final : public Backend {
 public:
  explicit LinuxBackend(std::string sysRoot = "/sys", std::string devRoot = "/dev",
                        std::string rootPath = "/", OpenFunction open = {});
  const char* Name() const override { return "linux"; }
  uint32_t LogicalDrives() override;
  int DriveTypeOf(char letter) override;
  std::unique_ptr<Device> Open(const std::string& path, const OpenOptions& options,
                               uint32_t& systemError) override;
  char SystemDriveLetter() override { return 'C'; }
  // The node under /dev of a lettered unit ("/dev/sdb", "/dev/sr0").
  std::string SystemPath(char letter) override { return ResolvePath(VolumePath(letter)); }
  // Arrivals and removals of lettered units, from a udev monitor (or a look every second).
  std::unique_ptr<Subscription> Subscribe(DeviceEventHandler handler) override;

  Layout CurrentLayout() const;
  // The node a suite name refers to, or the path itself; empty when a name has no unit.
  std::string ResolvePath(const std::string& path) const;

 private:
  std::string sysRoot_, devRoot_, rootPath_;
  OpenFunction open_;
};

}  // namespace plat::linuxsys
