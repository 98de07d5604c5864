// Volumes on Windows: the volume and disk control requests on a handle of our own.
#include <windows.h>
#include <winioctl.h>

#include <cstring>

#include "DeviceVolume.h"

namespace plat::storage {
namespace {

// Byte transfers on a handle opened for a volume; the device queries the formatter does not use
// answer "not supported".
class HandleDevice final : public Device {
 public:
  HandleDevice(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~HandleDevice() override { CloseHandle(handle_); }
  HandleDevice(const HandleDevice&) = delete;
  HandleDevice& operator=(const HandleDevice&) = delete;

  HANDLE Handle() const { return handle_; }
  const std::string& Path() const override { return path_; }
  ScsiReply ScsiPassThrough(const ScsiRequest&) override {
    ScsiReply reply;
    reply.systemError = kErrNotSupported;
    return reply;
  }
  uint32_t SetPosition(uint64_t offset) override {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN) ? 0 : GetLastError();
  }
  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override {
    DWORD n = 0;
    const BOOL ok = ReadFile(handle_, buffer, length, &n, nullptr);
    done = n;
    return ok ? 0 : GetLastError();
  }
  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override {
    DWORD n = 0;
    const BOOL ok = WriteFile(handle_, buffer, length, &n, nullptr);
    done = n;
    return ok ? 0 : GetLastError();
  }
  uint32_t GetDeviceNumber(DeviceNumber&) override { return kErrNotSupported; }
  uint32_t GetLength(uint64_t& bytes) override {
    GET_LENGTH_INFORMATION info{};
    DWORD returned = 0;
    if (DeviceIoControl(handle_, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr)) {
      bytes = static_cast<uint64_t>(info.Length.QuadPart);
      return 0;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return GetLastError();
    bytes = static_cast<uint64_t>(size.QuadPart);
    return 0;
  }
  uint32_t GetSerialNumber(std::string&) override { return kErrNotSupported; }
  uint32_t HubDescriptorRequest(uint8_t*, uint32_t) override { return kErrNotSupported; }

 private:
  HANDLE handle_;
  std::string path_;
};

uint32_t Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  DWORD returned = 0;
  return DeviceIoControl(handle, code, in, inSize, out, outSize, &returned, nullptr) ? 0 : GetLastError();
}

// The volume of a drive letter, or a partition or disk the system names.
class SystemVolume final : public Volume {
 public:
  explicit SystemVolume(std::unique_ptr<HandleDevice> device) : device_(std::move(device)) {}
  Device& Io() override { return *device_; }
  uint32_t Lock() override { return Control(device_->Handle(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0); }
  uint32_t Unlock() override { return Control(device_->Handle(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0); }
  uint32_t Dismount() override {
    return Control(device_->Handle(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0);
  }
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
  uint32_t SetPartitionType(uint8_t type) override {
    SET_PARTITION_INFORMATION p{};
    p.PartitionType = type;
    return Control(device_->Handle(), IOCTL_DISK_SET_PARTITION_INFO, &p, sizeof p, nullptr, 0);
  }

 private:
  std::unique_ptr<HandleDevice> device_;
};

// A plain file standing in for a volume: the exclusive open is the lock, flushing the dismount.
class FileVolume final : public DeviceVolume {
 public:
  FileVolume(std::unique_ptr<HandleDevice> device, HANDLE handle)
      : DeviceVolume(std::move(device)), handle_(handle) {}
  uint32_t Dismount() override { return FlushFileBuffers(handle_) ? 0 : GetLastError(); }

 private:
  HANDLE handle_;  // owned by the device
};

}  // namespace

bool IsSystemBackend(Backend& backend) { return std::strcmp(backend.Name(), "win32") == 0; }

std::unique_ptr<Volume> OpenSystemVolume(Backend&, const std::string& path, uint32_t& systemError) {
  const std::wstring wide = AnsiToWide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    systemError = GetLastError();
    return nullptr;
  }
  systemError = 0;
  auto device = std::make_unique<HandleDevice>(h, path);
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
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool MakeHidden(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
}

// CopyFileW rather than std::filesystem::copy_file, whose replacing copy fails on this system.
bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

LocalClock LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LocalClock clock;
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
