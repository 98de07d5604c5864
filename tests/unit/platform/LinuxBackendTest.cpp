/*
 * Checks the Linux backend against a sysfs tree that FakeSysfs builds under a temporary folder. In
 * that tree each disk has a dev number, a removable flag and a size, and each SCSI unit also has a
 * device link to devices/<address>, which holds its peripheral type. ReadInventory, AssignLetters
 * and ReadLayout turn the tree into drive letters and physical and CD-ROM numbers. LinuxBackend
 * combines it with a device folder and a root path to resolve names, open nodes and number
 * devices. The SG_IO helpers and an injected ioctl are tried on their own, and DiffLayouts and the
 * watcher turn changes in the tree into removal and arrival events.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "Linux/LinuxBackend.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::linuxsys;

// A sysfs tree with the entries the inventory reads.
class FakeSysfs {
 public:
  explicit FakeSysfs(const fs::path& root) : root_(root) { fs::create_directories(root_ / "class" / "block"); }

  // dev is the "major:minor" text and sectors is written to size. With no SCSI address no device
  // link is made, so the entry is not a SCSI unit and type goes unused.
  void Disk(const std::string& name, const std::string& dev, const std::string& scsiAddress, int type,
            bool removable, uint64_t sectors) {
    const fs::path dir = root_ / "class" / "block" / name;
    fs::create_directories(dir);
    Write(dir / "dev", dev);
    Write(dir / "removable", removable ? "1" : "0");
    Write(dir / "size", std::to_string(sectors));
    if (!scsiAddress.empty()) {
      const fs::path device = root_ / "devices" / scsiAddress;
      fs::create_directories(device);
      Write(device / "type", std::to_string(type));
      fs::create_directory_symlink(device, dir / "device");
    }
  }
  // A partition's folder sits inside its disk's folder with a partition file. A link of the same
  // name in class/block points to it, so it is listed among the disks too.
  void Partition(const std::string& disk, const std::string& name, const std::string& dev) {
    const fs::path dir = root_ / "class" / "block" / disk / name;
    fs::create_directories(dir);
    Write(dir / "dev", dev);
    Write(dir / "partition", "1");
    fs::create_directory_symlink(dir, root_ / "class" / "block" / name);
  }

 private:
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; }
  fs::path root_;
};

// The root disk is found from a partition's device, 254:1 here, and its disk vda gets C and
// physical number 0 though it is not SCSI. Lettered SCSI units follow by address: sda at 0:0:0:0
// gets D, sr0 at 3:0:0:0 gets E and sdb at 3:0:0:1 gets F. The type-13 unit, loop0 and the
// partition get none. Disks count 1 and 2 after the root disk, while the CD-ROM unit counts from 0
// on its own.
TEST(LinuxInventory, LettersFollowScsiAddressesAndTheRootDiskIsC) {
  testsupport::TempDir dir;
  FakeSysfs sys(dir.path());
  sys.Disk("vda", "254:0", "", -1, false, 1000);      // virtio system disk, not SCSI
  sys.Partition("vda", "vda1", "254:1");
  sys.Disk("sdb", "8:16", "3:0:0:1", 0, true, 4096);  // secure disk, public unit (LUN 1)
  sys.Disk("sr0", "11:0", "3:0:0:0", 5, true, 0);     // secure disk, CD-ROM unit (LUN 0)
  sys.Disk("sda", "8:0", "0:0:0:0", 0, false, 8192);  // an internal SCSI disk
  sys.Disk("sdc", "8:32", "4:0:0:0", 13, false, 0);   // an enclosure: no letter
  sys.Disk("loop0", "7:0", "", -1, false, 0);

  const auto entries = ReadInventory(dir.path().string());
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(DiskOfDevice(entries, 254, 1), "vda");
  EXPECT_EQ(DiskOfDevice(entries, 8, 16), "sdb");
  const Layout layout = AssignLetters(entries, DiskOfDevice(entries, 254, 1));

  ASSERT_EQ(layout.units.size(), 4u);
  const struct {
    char letter;
    const char* name;
    int type;
    uint32_t cls, number;
  } expected[] = {
      {'C', "vda", plat::kDriveFixed, plat::kDeviceDisk, 0},
      {'D', "sda", plat::kDriveFixed, plat::kDeviceDisk, 1},
      {'E', "sr0", plat::kDriveCdRom, plat::kDeviceCdRom, 0},
      {'F', "sdb", plat::kDriveRemovable, plat::kDeviceDisk, 2},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(layout.units[i].letter, expected[i].letter);
    EXPECT_EQ(layout.units[i].name, expected[i].name);
    EXPECT_EQ(layout.units[i].driveType, expected[i].type);
    EXPECT_EQ(layout.units[i].number.deviceClass, expected[i].cls);
    EXPECT_EQ(layout.units[i].number.number, expected[i].number);
  }
  EXPECT_EQ(layout.physical, (std::vector<std::string>{"vda", "sda", "sdb"}));
  EXPECT_EQ(layout.cdroms, (std::vector<std::string>{"sr0"}));

  // Without a known system disk, physical index 0 names nothing and C is absent.
  const Layout noRoot = AssignLetters(entries, "");
  EXPECT_EQ(noRoot.units.front().letter, 'D');
  EXPECT_TRUE(noRoot.physical[0].empty());
}

// The root path does not exist, so there is no system disk. sda is the first unit: it gets D (bit
// 3 of the letter mask, value 8) and is physical drive 1, while drive 0 resolves to nothing.
// Letters and names match regardless of case, and a system path is used as given. The node is a
// regular file whose 4 bytes of "node" give its length.
TEST(LinuxInventory, NamesResolveToNodesAndOpen) {
  testsupport::TempDir sysDir, devDir;
  FakeSysfs sys(sysDir.path());
  sys.Disk("sda", "8:0", "2:0:0:0", 0, true, 64);
  std::ofstream(devDir / "sda") << "node";
  LinuxBackend backend(sysDir.path().string(), devDir.path().string(), "/nonexistent-root");
  EXPECT_EQ(backend.LogicalDrives(), 1u << ('D' - 'A'));
  EXPECT_EQ(backend.DriveTypeOf('D'), plat::kDriveRemovable);
  EXPECT_EQ(backend.DriveTypeOf('E'), plat::kDriveNoRootDir);
  EXPECT_EQ(backend.ResolvePath("\\\\?\\d:"), (devDir / "sda").string());
  EXPECT_EQ(backend.ResolvePath("\\\\.\\PhysicalDrive1"), (devDir / "sda").string());
  EXPECT_EQ(backend.ResolvePath("\\\\.\\PHYSICALDRIVE0"), "") << "no system disk in this tree";
  EXPECT_EQ(backend.ResolvePath("/dev/sg3"), "/dev/sg3") << "a system path is used as it is";
  uint32_t error = 0;
  auto device = backend.Open("\\\\?\\D:", plat::OpenOptions{}, error);
  ASSERT_NE(device, nullptr) << error;
  uint64_t length = 0;
  EXPECT_EQ(device->GetLength(length), 0u);
  EXPECT_EQ(length, 4u) << "a regular file reports its size";
  EXPECT_EQ(backend.Open("\\\\?\\E:", plat::OpenOptions{}, error), nullptr);
  EXPECT_EQ(error, plat::kErrNotFound);
}

// An open the system refuses reads as "access denied" above the backend (zarnetctl's permission
// exit, the inventory's denied unit), as on Windows; an I/O error does not.
TEST(LinuxInventory, OpenErrorsReadAsTheSuitesErrors) {
  testsupport::TempDir sysDir, devDir;
  FakeSysfs sys(sysDir.path());
  sys.Disk("sda", "8:0", "2:0:0:0", 0, true, 64);
  std::ofstream(devDir / "sda") << "node";
  struct Case {
    int errnoValue;
    uint32_t expected;
  };
  for (const Case c : {Case{EACCES, plat::kErrAccessDenied}, Case{EPERM, plat::kErrAccessDenied},
                       Case{EIO, plat::kErrIo}, Case{EBUSY, static_cast<uint32_t>(EBUSY)}}) {
    // The last argument replaces the system's open. This one sets errno and fails, so Open's error
    // shows each mapping: EACCES and EPERM become kErrAccessDenied, EIO becomes kErrIo, and any
    // other errno, EBUSY here, passes through as its own number.
    LinuxBackend backend(sysDir.path().string(), devDir.path().string(), "/nonexistent-root",
                         [&](const char*, int) {
                           errno = c.errnoValue;
                           return -1;
                         });
    uint32_t error = 0;
    EXPECT_EQ(backend.Open("\\\\?\\D:", plat::OpenOptions{}, error), nullptr);
    EXPECT_EQ(error, c.expected) << "errno " << c.errnoValue;
  }
}

// The device of the file system that holds `path`, and its "major:minor" text.
dev_t DevOf(const char* path) {
  // On a failed stat the expectation fails and the zeroed stat gives device 0.
  struct stat st {};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  return st.st_dev;
}
std::string Text(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

// A tree in which the backend's root path (/proc) and the process's "/" sit on different disks: a
// SCSI one and a virtio one. The disk of the root path must be the system disk, physical drive 0,
// and must not count again among the SCSI disks. `device` is the unit asked about (sdb).
void SystemDiskTree(FakeSysfs& sys, dev_t device) {
  // sda takes the device of /proc's file system and vda that of /. With /proc as the root path,
  // the SCSI disk sda is therefore the system disk, not vda.
  sys.Disk("sda", Text(DevOf("/proc")), "0:0:0:0", 0, false, 8192);
  sys.Disk("vda", Text(DevOf("/")), "", -1, false, 8192);
  sys.Disk("sdb", Text(device), "1:0:0:0", 0, true, 4096);
  sys.Partition("sdb", "sdb1", "8:17");
}

// The root path's disk numbers 0, and sdb numbers 1, not 2, because sda is not counted a second
// time. The partition sdb1 (8:17) takes its disk's number. The unknown 99:0 fails with
// kErrNotFound and leaves class and number at 0. ReadLayout gives sda the first letter, C.
TEST(LinuxInventory, DeviceNumbersCountFromTheRootPathsDisk) {
  ASSERT_NE(DevOf("/proc"), DevOf("/")) << "the test needs two file systems";
  testsupport::TempDir dir;
  FakeSysfs sys(dir.path());
  SystemDiskTree(sys, makedev(8, 16));
  const std::string sysRoot = dir.path().string();
  const struct {
    dev_t dev;
    uint32_t error, number;
  } cases[] = {
      {DevOf("/proc"), 0, 0},  // the system disk
      {makedev(8, 16), 0, 1},
      {makedev(8, 17), 0, 1},  // a partition has its disk's number
      {makedev(99, 0), plat::kErrNotFound, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.dev));
    plat::DeviceNumber number;
    EXPECT_EQ(DeviceNumberOf(sysRoot, "/proc", major(c.dev), minor(c.dev), number), c.error);
    EXPECT_EQ(number.deviceClass, c.error == 0 ? plat::kDeviceDisk : 0u);
    EXPECT_EQ(number.number, c.number);
  }
  EXPECT_EQ(ReadLayout(sysRoot, "/proc").units.front().name, "sda");
}

// The same through an open device, when this machine lets the test open a block device node.
TEST(LinuxInventory, AnOpenDeviceNumbersByTheBackendsRootPath) {
  std::string node;
  struct stat st {};
  // Takes the first /dev entry that opens read-only and is a block device. st keeps that node's
  // stat because the loop stops right after the fstat that found it, and its st_rdev becomes sdb's
  // dev number in the tree.
  for (const auto& item : fs::directory_iterator("/dev")) {
    const int fd = ::open(item.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    const bool block = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
    ::close(fd);
    if (block) {
      node = item.path().string();
      break;
    }
  }
  if (node.empty()) GTEST_SKIP() << "no block device node can be opened here";
  testsupport::TempDir sysDir, devDir;
  FakeSysfs sys(sysDir.path());
  SystemDiskTree(sys, st.st_rdev);
  // The device folder is empty, so the node's system path is opened as given. Its device number is
  // looked up in the fake tree with /proc as the root path, which makes it disk 1.
  LinuxBackend backend(sysDir.path().string(), devDir.path().string(), "/proc");
  plat::OpenOptions readOnly;
  readOnly.write = false;
  uint32_t error = 0;
  auto device = backend.Open(node, readOnly, error);
  ASSERT_NE(device, nullptr) << node << ": " << error;
  plat::DeviceNumber number;
  ASSERT_EQ(device->GetDeviceNumber(number), 0u) << node;
  EXPECT_EQ(number.deviceClass, plat::kDeviceDisk);
  EXPECT_EQ(number.number, 1u) << node;
}

// Data-in with zero length is sent as no transfer with no buffer pointer. The CDB is copied into
// the caller's cdb array, which cmdp points at. The header allows 24 sense bytes though the buffer
// has 32, and the timeout is in milliseconds.
TEST(LinuxSgIo, RequestLayoutPerDirection) {
  unsigned char data[512];
  const struct {
    uint8_t direction;
    uint32_t length;
    int expected;
  } cases[] = {
      {plat::kDataOut, 512, SG_DXFER_TO_DEV},
      {plat::kDataIn, 36, SG_DXFER_FROM_DEV},
      {plat::kNoData, 0, SG_DXFER_NONE},
      {plat::kDataIn, 0, SG_DXFER_NONE},
  };
  for (const auto& c : cases) {
    plat::ScsiRequest request;
    request.cdb = {0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x4F, 0};
    request.cdbLength = 16;
    request.direction = c.direction;
    request.dataLength = c.length;
    request.data = data;
    unsigned char cdb[16];
    unsigned char sense[32];
    const sg_io_hdr_t h = MakeSgIoHeader(request, cdb, sense);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, c.expected);
    EXPECT_EQ(h.cmd_len, 16);
    EXPECT_EQ(h.mx_sb_len, 24);
    EXPECT_EQ(h.dxfer_len, c.expected == SG_DXFER_NONE ? 0u : c.length);
    EXPECT_EQ(h.dxferp, c.expected == SG_DXFER_NONE ? nullptr : data);
    EXPECT_EQ(h.cmdp, cdb);
    EXPECT_EQ(cdb[13], 1);
    EXPECT_EQ(cdb[14], 0x4F);
    EXPECT_EQ(h.sbp, sense);
    EXPECT_EQ(h.timeout, 100000u) << "100 seconds";
  }
}

TEST(LinuxSgIo, ResultsFoldIntoReplies) {
  // Fixed-format sense with key 5 in byte 2, and 10 additional bytes announced in byte 7.
  unsigned char sense[32] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
  const auto header = [](unsigned char status, unsigned short host, unsigned short driver, int resid,
                         unsigned char senseWritten) {
    sg_io_hdr_t h{};
    h.dxfer_len = 64;
    h.status = status;
    h.host_status = host;
    h.driver_status = driver;
    h.resid = resid;
    h.sb_len_wr = senseWritten;
    return h;
  };
  // Every header moves 64 bytes, and the residual is clamped to 0..64, so -3 reads as 0 and 65 as
  // 64. A failed ioctl leaves the reply not completed, counts all 64 bytes as residual and maps
  // errno as Open does. Host status 0x03 gives 121, and other host or driver errors give 1117,
  // also not completed. Status 2 with sense written gives kSense; 0x08 without sense gives
  // kStatus.
  const struct {
    const char* name;
    int ioctlResult, error;
    sg_io_hdr_t header;
    plat::ScsiResult result;
    uint32_t systemError, residual;
    uint8_t senseKey;
  } cases[] = {
      {"good, all moved", 0, 0, header(0, 0, 0, 0, 0), plat::ScsiResult::kGood, 0, 0, 0},
      {"good, short", 0, 0, header(0, 0, 0, 24, 0), plat::ScsiResult::kGood, 0, 24, 0},
      {"resid out of range", 0, 0, header(0, 0, 0, -3, 0), plat::ScsiResult::kGood, 0, 0, 0},
      {"resid over the length", 0, 0, header(0, 0, 0, 65, 0), plat::ScsiResult::kGood, 0, 64, 0},
      {"check condition, sense available", 0, 0, header(2, 0, 0x08, 64, 18), plat::ScsiResult::kSense, 0, 64, 5},
      {"busy", 0, 0, header(0x08, 0, 0, 64, 0), plat::ScsiResult::kStatus, 0, 64, 0},
      // The kernel's refusal of a command (EPERM: WRITE BUFFER without CAP_SYS_RAWIO) reads as the
      // suite's "access denied", as a refused open does; an I/O error must not read as one (EIO is 5).
      {"ioctl refused (EPERM)", -1, EPERM, header(0, 0, 0, 0, 0), plat::ScsiResult::kOsError, plat::kErrAccessDenied, 64, 0},
      {"ioctl refused (EACCES)", -1, EACCES, header(0, 0, 0, 0, 0), plat::ScsiResult::kOsError, plat::kErrAccessDenied, 64, 0},
      {"ioctl I/O error", -1, EIO, header(0, 0, 0, 0, 0), plat::ScsiResult::kOsError, plat::kErrIo, 64, 0},
      {"node gone", -1, ENODEV, header(0, 0, 0, 0, 0), plat::ScsiResult::kOsError, ENODEV, 64, 0},
      {"host timed out", 0, 0, header(0, 0x03, 0, 0, 0), plat::ScsiResult::kTransportError, 121, 64, 0},
      {"host error", 0, 0, header(0, 0x07, 0, 0, 0), plat::ScsiResult::kTransportError, 1117, 64, 0},
      {"driver error", 0, 0, header(0, 0, 0x06, 0, 0), plat::ScsiResult::kTransportError, 1117, 64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const plat::ScsiReply r = FoldSgIoResult(c.ioctlResult, c.error, c.header, sense);
    EXPECT_EQ(r.Result(), c.result);
    EXPECT_EQ(r.completed, c.ioctlResult == 0 && c.systemError == 0);
    EXPECT_EQ(r.systemError, c.systemError);
    EXPECT_EQ(r.residual, c.residual);
    EXPECT_EQ(r.scsiStatus, r.completed ? c.header.status : 0);
    EXPECT_EQ(r.sense[2], c.senseKey) << "sense bytes only as many as were written";
  }
}

TEST(LinuxSgIo, DeviceSendsThroughTheIoctlSeam) {
  unsigned long seenRequest = 0;
  sg_io_hdr_t seen{};
  unsigned moved = 8;
  // The fake records the request and the header, fills the first `moved` bytes with 0x42 and sets
  // resid to the bytes it did not move.
  auto fake = [&](int, unsigned long request, void* argument) {
    seenRequest = request;
    auto* h = static_cast<sg_io_hdr_t*>(argument);
    seen = *h;
    std::memset(h->dxferp, 0x42, moved);
    h->resid = static_cast<int>(h->dxfer_len - moved);
    return 0;
  };
  LinuxDevice device(-1, "fake", fake, "/sys", "/");
  unsigned char data[8];
  std::memset(data, 0x11, sizeof data);  // what an earlier command left
  plat::ScsiRequest request;
  request.cdb = {0x25};
  request.cdbLength = 10;
  request.direction = plat::kDataIn;
  request.dataLength = 8;
  request.data = data;
  plat::ScsiReply reply = device.ScsiPassThrough(request);
  EXPECT_TRUE(reply.completed);
  EXPECT_EQ(reply.residual, 0u);
  EXPECT_EQ(seenRequest, static_cast<unsigned long>(SG_IO));
  EXPECT_EQ(seen.cmd_len, 10);
  EXPECT_EQ(data[7], 0x42);

  // A short transfer: the untransferred tail is zero, not what the buffer held.
  std::memset(data, 0x11, sizeof data);
  moved = 3;
  reply = device.ScsiPassThrough(request);
  EXPECT_EQ(reply.Result(), plat::ScsiResult::kGood);
  EXPECT_EQ(reply.residual, 5u);
  const unsigned char expected[8] = {0x42, 0x42, 0x42, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(data, expected, sizeof data), 0);

  // One byte over kMaxScsiTransfer is refused with kErrInvalidParam before any ioctl is made.
  request.dataLength = plat::kMaxScsiTransfer + 1;
  reply = device.ScsiPassThrough(request);
  EXPECT_EQ(reply.Result(), plat::ScsiResult::kOsError) << "an oversized transfer never reaches the device";
  EXPECT_EQ(reply.systemError, plat::kErrInvalidParam);
}

}  // namespace

namespace {

// Units are compared by letter. D keeps sr0 and yields nothing, while E changing from sdb to sdc
// yields the removal of sdb first and then the arrival of sdc, each path being the device folder
// joined to the name.
TEST(LinuxEvents, LayoutDifferencesBecomeRemovalsThenArrivals) {
  Layout before;
  before.units = {{'D', "sr0", plat::kDriveCdRom, {}}, {'E', "sdb", plat::kDriveRemovable, {}}};
  Layout after;
  after.units = {{'D', "sr0", plat::kDriveCdRom, {}}, {'E', "sdc", plat::kDriveRemovable, {}}};
  const auto events = DiffLayouts(before, after, "/dev");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, plat::DeviceEvent::kRemoval);
  EXPECT_EQ(events[0].letter, 'E');
  EXPECT_EQ(events[0].path, "/dev/sdb");
  EXPECT_EQ(events[1].kind, plat::DeviceEvent::kArrival);
  EXPECT_EQ(events[1].path, "/dev/sdc");
  EXPECT_TRUE(DiffLayouts(after, after, "/dev").empty());
}

// The callback can run on another thread, so events are collected under a mutex, and waitFor waits
// up to 5 seconds for a given count. With no system disk the new unit sdb takes D, and removing
// its folder from class/block brings the removal.
TEST(LinuxEvents, WatcherReportsAUnitThatAppearsAndGoes) {
  testsupport::TempDir sysDir, devDir;
  FakeSysfs sys(sysDir.path());
  LinuxBackend backend(sysDir.path().string(), devDir.path().string(), "/nonexistent-root");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<plat::DeviceEvent> seen;
  auto subscription = backend.Subscribe([&](const plat::DeviceEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(e);
    changed.notify_all();
  });
  const auto waitFor = [&](size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
  };
  sys.Disk("sdb", "8:16", "3:0:0:1", 0, true, 4096);
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(seen[0].kind, plat::DeviceEvent::kArrival);
  EXPECT_EQ(seen[0].letter, 'D');
  EXPECT_EQ(seen[0].driveType, plat::kDriveRemovable);
  fs::remove_all(sysDir.path() / "class" / "block" / "sdb");
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(seen[1].kind, plat::DeviceEvent::kRemoval);
  subscription.reset();
  const size_t count = seen.size();
  sys.Disk("sdc", "8:32", "3:0:0:2", 0, true, 4096);
  // 1.5 s gives a still-running watcher time to report sdc; the count must stay as it was.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen.size(), count) << "nothing is delivered after the subscription ends";
}

}  // namespace
