// Volumes on Windows: the volume and disk control requests on a handle of our own.
#include <windows.h>
#include <winioctl.h>

#include <cstring>

#include "DeviceVolume.h"
#include "Win32/Win32Device.h"

namespace plat::storage {
namespace {

// Runs one control request and returns 0 on success or the GetLastError code. The count of
// returned bytes is discarded.
uint32_t Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  DWORD returned = 0;
  return DeviceIoControl(handle, code, in, inSize, out, outSize, &returned, nullptr) ? 0 : GetLastError();
}

// The volume of a drive letter, or a partition or disk the system names.
class SystemVolume final : public Volume {
 public:
  explicit SystemVolume(std::unique_ptr<win32::Win32Device> device) : device_(std::move(device)) {}
  Device& Io() override { return *device_; }
  // Lock, unlock and dismount are file-system control codes with no buffers, and each returns 0 or
  // the system error.
  uint32_t Lock() override { return Control(device_->Handle(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0); }
  uint32_t Unlock() override { return Control(device_->Handle(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0); }
  uint32_t Dismount() override {
    return Control(device_->Handle(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0);
  }
  // On failure the output geometry is left untouched. Otherwise the drive's reported geometry is
  // copied field by field.
  uint32_t GetGeometry(DiskGeometry& geometry) override {
    DISK_GEOMETRY g{};
    if (const uint32_t e = Control(device_->Handle(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g))
      return e;
    geometry.cylinders = static_cast<uint64_t>(g.Cylinders.QuadPart);
    geometry.mediaType = static_cast<uint32_t>(g.MediaType);
    geometry.tracksPerCylinder = g.TracksPerCylinder;
    geometry.sectorsPerTrack = g.SectorsPerTrack;
    geometry.bytesPerSector = g.BytesPerSector;
    return 0;
  }
  uint32_t GetPartitionInfo(PartitionInfo& info) override {
    PARTITION_INFORMATION p{};
    if (const uint32_t e = Control(device_->Handle(), IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &p, sizeof p))
      return e;
    info.startingOffset = static_cast<uint64_t>(p.StartingOffset.QuadPart);
    info.length = static_cast<uint64_t>(p.PartitionLength.QuadPart);
    info.hiddenSectors = p.HiddenSectors;
    info.partitionNumber = p.PartitionNumber;
    info.type = p.PartitionType;
    return 0;
  }
  // Only the partition type is sent to the disk.
  uint32_t SetPartitionType(uint8_t type) override {
    SET_PARTITION_INFORMATION p{};
    p.PartitionType = type;
    return Control(device_->Handle(), IOCTL_DISK_SET_PARTITION_INFO, &p, sizeof p, nullptr, 0);
  }

 private:
  std::unique_ptr<win32::Win32Device> device_;
};

// A plain file standing in for a volume: the exclusive open is the lock, flushing the dismount.
class FileVolume final : public DeviceVolume {
 public:
  FileVolume(std::unique_ptr<win32::Win32Device> device, HANDLE handle)
      : DeviceVolume(std::move(device)), handle_(handle) {}
  uint32_t Dismount() override { return FlushFileBuffers(handle_) ? 0 : GetLastError(); }

 private:
  HANDLE handle_;  // owned by the device
};

}  // namespace

// The system backend is recognised only by its name "win32".
bool IsSystemBackend(Backend& backend) { return std::strcmp(backend.Name(), "win32") == 0; }

std::unique_ptr<Volume> OpenSystemVolume(Backend&, const std::string& path, uint32_t& systemError) {
  const std::wstring wide = AnsiToWide(path);
  // Share mode 0 makes the open exclusive, so other opens of the path fail while this handle
  // lives. No buffering requires sector-aligned transfers.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    systemError = GetLastError();
    return nullptr;
  }
  // The error is cleared on success, so callers can read it whichever way the open went.
  systemError = 0;
  auto device = std::make_unique<win32::Win32Device>(h, path);
  char letter = 0;
  int index = 0;
  if (ParseVolumePath(path, letter) || ParsePhysicalDrivePath(path, index) ||
      path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0) {
    return std::make_unique<SystemVolume>(std::move(device));
  }
  return std::make_unique<FileVolume>(std::move(device), h);
}

bool IsHidden(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A path whose attributes can't be read counts as not hidden.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool MakeHidden(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // The existing attributes are kept and only the hidden bit is added.
  return SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
}

// CopyFileW rather than std::filesystem::copy_file, whose replacing copy fails on this system.
bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // FALSE for the fail-if-exists flag lets the copy overwrite an existing target.
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

LocalClock LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LocalClock clock;
  // struct tm counts years from 1900 and months from 0, so March (3) becomes tm_mon 2.
  // SYSTEMTIME's day of week already starts at Sunday = 0, like tm_wday.
  clock.time.tm_year = now.wYear - 1900;
  clock.time.tm_mon = now.wMonth - 1;
  clock.time.tm_mday = now.wDay;
  clock.time.tm_hour = now.wHour;
  clock.time.tm_min = now.wMinute;
  clock.time.tm_sec = now.wSecond;
  clock.time.tm_wday = now.wDayOfWeek;
  clock.millisecond = now.wMilliseconds;
  return clock;
}

}  // namespace plat::storage
