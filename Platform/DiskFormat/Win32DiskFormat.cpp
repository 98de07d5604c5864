// The drive format with the system's own requests: the disk control requests on the physical
// drive, the volume lock and dismount, and the format routine of the system's format library.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>

#include "Platform.h"
#include "DiskFormatInternal.h"
#include "Win32DriveLayout.h"

namespace plat::diskformat {
namespace win32fmt {
namespace {

GUID ToGuid(const Guid& bytes) {
  GUID g{};
  static_assert(sizeof g == 16, "a GUID is 16 bytes");
  std::memcpy(&g, bytes.data(), 16);  // the on-disk order is the structure's little-endian layout
  return g;
}

}  // namespace

// The same boundary as PlanTable: exactly 2 TiB still gets a master boot record.
bool NeedsGpt(uint64_t diskBytes) { return diskBytes > kLargestMbrDisk; }

// Only the union member that matches PartitionStyle is filled; the rest stay zero.
CREATE_DISK MakeCreateDisk(uint64_t diskBytes, uint32_t signature, const Guid& diskId) {
  CREATE_DISK create{};
  if (NeedsGpt(diskBytes)) {
    create.PartitionStyle = PARTITION_STYLE_GPT;
    create.Gpt.DiskId = ToGuid(diskId);
    create.Gpt.MaxPartitionCount = kGptEntryCount;
  } else {
    create.PartitionStyle = PARTITION_STYLE_MBR;
    create.Mbr.Signature = signature;
  }
  return create;
}

std::vector<uint8_t> MakeDriveLayout(uint64_t diskBytes, uint32_t signature, const Guid& diskId,
                                     const Guid& partitionId) {
  // The block is zero-filled, so every field not set below is zero. The MBR branch fills four
  // entries, so kLayoutBytes must cover the header and four entries.
  std::vector<uint8_t> block(kLayoutBytes, 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(block.data());
  PARTITION_INFORMATION_EX* entries = layout->PartitionEntry;
  if (NeedsGpt(diskBytes)) {
    layout->PartitionStyle = PARTITION_STYLE_GPT;
    layout->PartitionCount = 1;
    layout->Gpt.DiskId = ToGuid(diskId);
    layout->Gpt.StartingUsableOffset.QuadPart = static_cast<LONGLONG>(kGptPartitionStart);
    // As in PlanTable, the partition is the disk less 1 MiB, starting at byte 0x6000.
    layout->Gpt.UsableLength.QuadPart = static_cast<LONGLONG>(diskBytes - kGptTailReserve);
    layout->Gpt.MaxPartitionCount = kGptEntryCount;
    PARTITION_INFORMATION_EX& p = entries[0];
    p.PartitionStyle = PARTITION_STYLE_GPT;
    p.StartingOffset.QuadPart = static_cast<LONGLONG>(kGptPartitionStart);
    p.PartitionLength.QuadPart = static_cast<LONGLONG>(diskBytes - kGptTailReserve);
    p.PartitionNumber = 1;
    p.Gpt.PartitionType = ToGuid(kBasicDataType);
    p.Gpt.PartitionId = ToGuid(partitionId);
    p.Gpt.Attributes = 0;
    const wchar_t name[] = L"Basic data partition";
    static_assert(sizeof name <= sizeof p.Gpt.Name, "the name fits its field");
    std::memcpy(p.Gpt.Name, name, sizeof name);
    return block;
  }
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  // All four MBR slots are listed and marked for rewriting, so the three zeroed entries are
  // written as empty slots alongside the first.
  layout->PartitionCount = 4;
  layout->Mbr.Signature = signature;
  for (DWORD i = 0; i < 4; ++i) {
    entries[i].PartitionStyle = PARTITION_STYLE_MBR;
    entries[i].RewritePartition = TRUE;
  }
  PARTITION_INFORMATION_EX& p = entries[0];
  p.StartingOffset.QuadPart = static_cast<LONGLONG>(kMbrPartitionStart);
  p.PartitionLength.QuadPart = static_cast<LONGLONG>(diskBytes - kMbrPartitionStart);
  p.Mbr.PartitionType = kMbrTypeFat32Lba;
  p.Mbr.RecognizedPartition = TRUE;
  p.PartitionNumber = 1;
  // 64 hidden sectors: the partition's start, 0x8000 / 512.
  p.Mbr.HiddenSectors = static_cast<DWORD>(kMbrPartitionStart / kSectorBytes);
  return block;
}

}  // namespace win32fmt

namespace {

// A handle closed with its owner.
class Handle {
 public:
  // INVALID_HANDLE_VALUE marks no handle. CreateFile reports failure with that same value, so a
  // failed open leaves the Handle empty.
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// No failure when DeviceIoControl succeeds; otherwise the request name with the thread's last
// error. `returned` is passed because the call requires it when no OVERLAPPED structure is given.
Failure Control(HANDLE h, DWORD code, const char* name, void* in, DWORD inSize, void* out, DWORD outSize) {
  DWORD returned = 0;
  if (DeviceIoControl(h, code, in, inSize, out, outSize, &returned, nullptr)) return {};
  return {name, GetLastError()};
}

Failure OpenDrive(unsigned drive, Handle& h) {
  const std::wstring path = AnsiToWide(PhysicalDrivePathUpper(static_cast<int>(drive)));
  // Share mode 0 asks for exclusive access, so the open fails while another handle to the drive is
  // open.
  h.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  return h.valid() ? Failure{} : Failure{"CreateFile", GetLastError()};
}

// The format routine of the system's format library and what it reports.
enum FmifsCommand { kFmifsDone = 11 };
using FmifsCallback = BOOLEAN(__stdcall*)(int command, DWORD subAction, PVOID actionInfo);
using FormatExRoutine = VOID(__stdcall*)(PWCHAR root, DWORD media, PWCHAR fileSystem, PWCHAR label, BOOL quick,
                                         DWORD clusterBytes, FmifsCallback callback);
constexpr DWORD kMediaRemovable = 11;
constexpr DWORD kMediaFixed = 12;

// The callback has no context argument, so the Failure to fill is reached through this pointer.
// Format sets it only for the length of its own call, on the same thread.
thread_local Failure* t_routineFailure = nullptr;

// Only the final report is examined. When it says the format did not succeed, the thread's last
// error is recorded, and answering TRUE lets the routine go on.
BOOLEAN __stdcall OnFormatReport(int command, DWORD, PVOID actionInfo) {
  if (command == kFmifsDone && actionInfo != nullptr && *static_cast<BOOLEAN*>(actionInfo) == FALSE &&
      t_routineFailure != nullptr) {
    *t_routineFailure = {"FormatExCallback", GetLastError()};
  }
  return TRUE;
}

class SystemVolume final : public VolumeTarget {
 public:
  explicit SystemVolume(char letter) : letter_(letter) {}
  ~SystemVolume() override {
    if (library_ != nullptr) FreeLibrary(library_);
  }
  SystemVolume(const SystemVolume&) = delete;
  SystemVolume& operator=(const SystemVolume&) = delete;

  Failure Open() override {
    const std::wstring path = AnsiToWide(VolumeDevicePath(letter_));
    // Read and write sharing lets the open succeed while others still hold the volume.
    volume_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    return volume_.valid() ? Failure{} : Failure{"CreateFile", GetLastError()};
  }
  Failure Size(uint64_t& bytes) override {
    alignas(8) unsigned char answer[512] = {};
    const Failure f = Control(volume_.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX",
                              nullptr, 0, answer, sizeof answer);
    // A failed query also closes the volume handle.
    if (f.Failed()) {
      volume_.reset();
      return f;
    }
    bytes = static_cast<uint64_t>(reinterpret_cast<DISK_GEOMETRY_EX*>(answer)->DiskSize.QuadPart);
    return {};
  }
  Failure Dismount() override {
    // The lock is attempted but not required. The dismount goes ahead either way, and its result
    // is returned after the handle is closed.
    const BOOL locked = LockFile(volume_.get(), 0, 0, MAXDWORD, MAXDWORD);
    const Failure f = Control(volume_.get(), FSCTL_DISMOUNT_VOLUME, "FSCTL_DISMOUNT_VOLUME", nullptr, 0, nullptr, 0);
    if (locked) UnlockFile(volume_.get(), 0, 0, MAXDWORD, MAXDWORD);
    volume_.reset();
    return f;
  }
  Failure Load() override {
    // The library stays loaded until the destructor frees it, because formatEx_ points into it.
    library_ = LoadLibraryW(L"fmifs.dll");
    if (library_ == nullptr) return {"LoadLibrary", GetLastError()};
    formatEx_ = reinterpret_cast<FormatExRoutine>(reinterpret_cast<void*>(GetProcAddress(library_, "FormatEx")));
    if (formatEx_ == nullptr) return {"GetProcAddress", GetLastError()};
    return {};
  }
  Failure Format(uint32_t fileSystem, const FormatRequest& request, Failure& routine) override {
    routine = {};
    // The routine takes writable wide strings, hence the local copies of the root, for example
    // "E:\", the name and the label.
    wchar_t root[4] = {static_cast<wchar_t>(letter_), L':', L'\\', 0};
    wchar_t name[8] = {};
    // Any fileSystem other than NTFS or FAT32 is formatted as exFAT. The 8-character buffer fits
    // each name with its terminator.
    std::wcscpy(name, fileSystem == kNtfs ? L"NTFS" : fileSystem == kFat32 ? L"FAT32" : L"exFAT");
    std::wstring label = request.label;
    const char driveRoot[4] = {letter_, ':', '\\', 0};
    const DWORD media = GetDriveTypeA(driveRoot) == DRIVE_REMOVABLE ? kMediaRemovable : kMediaFixed;
    t_routineFailure = &routine;
    // The last error is cleared first, so the value read afterwards is what the routine left
    // behind.
    SetLastError(0);
    formatEx_(root, media, name, label.data(), request.quick ? TRUE : FALSE,
              fileSystem == kNtfs ? request.clusterBytes : 0, OnFormatReport);
    const DWORD error = GetLastError();
    // The pointer is cleared before returning, so a later report cannot reach this Failure.
    t_routineFailure = nullptr;
    return {"FormatEx", error};
  }
  Failure FileSystemName(std::string& name) override {
    const wchar_t root[4] = {static_cast<wchar_t>(letter_), L':', L'\\', 0};
    wchar_t fileSystem[MAX_PATH + 1] = {};
    // Only the file-system name is requested, and the call is told the buffer's full size of
    // MAX_PATH + 1 characters.
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1))
      return {"GetVolumeInformation", GetLastError()};
    name = WideToAnsi(fileSystem);
    return {};
  }

 private:
  char letter_;
  Handle volume_;
  HMODULE library_ = nullptr;
  FormatExRoutine formatEx_ = nullptr;
};

}  // namespace

Failure SystemClearPartitionTable(unsigned physicalDrive) {
  Handle h;
  if (const Failure f = OpenDrive(physicalDrive, h); f.Failed()) return f;
  // The table is deleted first, and then the system is told to refresh its view of the disk.
  if (const Failure f = Control(h.get(), IOCTL_DISK_DELETE_DRIVE_LAYOUT, "IOCTL_DISK_DELETE_DRIVE_LAYOUT", nullptr, 0,
                                nullptr, 0);
      f.Failed())
    return f;
  return Control(h.get(), IOCTL_DISK_UPDATE_PROPERTIES, "IOCTL_DISK_UPDATE_PROPERTIES", nullptr, 0, nullptr, 0);
}

Failure SystemCreatePartition(unsigned physicalDrive) {
  Handle h;
  if (const Failure f = OpenDrive(physicalDrive, h); f.Failed()) return f;
  alignas(8) unsigned char answer[512] = {};
  if (const Failure f = Control(h.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX", nullptr,
                                0, answer, sizeof answer);
      f.Failed())
    return f;
  auto* geometry = reinterpret_cast<DISK_GEOMETRY_EX*>(answer);
  const uint64_t bytes = static_cast<uint64_t>(geometry->DiskSize.QuadPart);
  // The same lower bound as PlanTable: a disk at or below 1 MiB + 24 KiB is refused.
  if (bytes <= kGptTailReserve + kGptPartitionStart) return {"IOCTL_DISK_GET_DRIVE_GEOMETRY_EX", kErrInvalidParam};
  uint32_t signature = 0;
  const DISK_PARTITION_INFO* info = DiskGeometryGetPartition(geometry);
  // The partition information follows the geometry inside the answer. It is read only when it lies
  // wholly inside the 512-byte buffer and the disk carries an MBR, in which case its signature is
  // kept; otherwise the signature stays 0.
  if (reinterpret_cast<const unsigned char*>(info) + sizeof *info <= answer + sizeof answer &&
      info->PartitionStyle == PARTITION_STYLE_MBR)
    signature = info->Mbr.Signature;
  // The disk ID is drawn once and given to both the create and the layout request, so the two
  // agree.
  const Guid diskId = NewGuid();
  // CREATE_DISK first sets up an empty table of the chosen style. The layout then adds the one
  // partition, and the properties refresh comes last.
  CREATE_DISK create = win32fmt::MakeCreateDisk(bytes, signature, diskId);
  if (const Failure f = Control(h.get(), IOCTL_DISK_CREATE_DISK, "IOCTL_DISK_CREATE_DISK", &create, sizeof create,
                                nullptr, 0);
      f.Failed())
    return f;
  std::vector<uint8_t> layout = win32fmt::MakeDriveLayout(bytes, signature, diskId, NewGuid());
  if (const Failure f = Control(h.get(), IOCTL_DISK_SET_DRIVE_LAYOUT_EX, "IOCTL_DISK_SET_DRIVE_LAYOUT_EX", layout.data(),
                                static_cast<DWORD>(layout.size()), nullptr, 0);
      f.Failed())
    return f;
  return Control(h.get(), IOCTL_DISK_UPDATE_PROPERTIES, "IOCTL_DISK_UPDATE_PROPERTIES", nullptr, 0, nullptr, 0);
}

std::unique_ptr<VolumeTarget> SystemVolumeTarget(char letter) { return std::make_unique<SystemVolume>(letter); }

}  // namespace plat::diskformat
