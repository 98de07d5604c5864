// The drive format on devices the platform backend opens (the emulator's units): no partitioning
// or format support is asked of the device, only reads and writes. The table is written through
// the device; a letter's volume is the unit's first partition, or the whole unit when it holds no
// table. On Linux the format tool runs on a temporary sparse file of the volume's size, whose
// written ranges are then copied into the unit at the volume's offset; Windows has no such tool,
// so there exFAT volumes are written by our own writer and the other file systems are refused.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "Platform.h"
#include "DiskFormatInternal.h"
#include "PartitionTable.h"

#if defined(_WIN32)
#include "ExfatWriter.h"
#include "Odbc/Utf16.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "MkfsTool.h"
#endif

namespace plat::diskformat {
namespace {

constexpr uint32_t kChunk = 64 * 1024;
constexpr uint64_t kEraseBytes = 64 * 1024;  // the start of a volume cleared before each format

std::unique_ptr<Device> OpenForWriting(const std::string& path, uint32_t& error) {
  OpenOptions options;
  options.shareRead = false;
  options.shareWrite = false;
  return Current().Open(path, options, error);
}

Failure WriteAt(Device& device, uint64_t offset, const uint8_t* data, uint64_t length) {
  if (const uint32_t e = device.SetPosition(offset)) return {"SetPosition", e};
  while (length > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, kChunk));
    uint32_t done = 0;
    if (const uint32_t e = device.Write(data, n, done)) return {"Write", e};
    if (done != n) return {"Write", kErrIo};
    data += n;
    length -= n;
  }
  return {};
}

Failure ZeroRange(Device& device, uint64_t offset, uint64_t length) {
  const std::vector<uint8_t> zeros(kChunk, 0);
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = std::min<uint64_t>(kChunk, length - done);
    if (const Failure f = WriteAt(device, offset + done, zeros.data(), n); f.Failed()) return f;
    done += n;
  }
  return {};
}

bool ReadAt(Device& device, uint64_t offset, void* buffer, uint32_t length) {
  uint32_t done = 0;
  return device.SetPosition(offset) == 0 && device.Read(buffer, length, done) == 0 && done == length;
}

class UnitVolume final : public VolumeTarget {
 public:
  explicit UnitVolume(char letter) : letter_(letter) {}

  Failure Open() override {
    uint32_t error = 0;
    device_ = OpenForWriting(VolumePath(letter_), error);
    if (!device_) return {"Open", error != 0 ? error : kErrNotFound};
    uint64_t unitBytes = 0;
    if (const uint32_t e = device_->GetLength(unitBytes)) return {"GetLength", e};
    FoundPartition found;
    const auto read = [this](uint64_t offset, void* buffer, uint32_t length) {
      return ReadAt(*device_, offset, buffer, length);
    };
    if (!FindFirstPartition(read, unitBytes, found)) return {"Read", kErrIo};
    offset_ = found.table ? found.offset : 0;
    length_ = found.table ? found.length : unitBytes;
    return {};
  }
  Failure Size(uint64_t& bytes) override {
    bytes = length_;
    return {};
  }
  Failure Dismount() override { return {}; }  // nothing mounts an emulated unit
  Failure Load() override { return {}; }
  Failure Format(uint32_t fileSystem, const FormatRequest& request, Failure& routine) override {
    routine = {};
#if defined(_WIN32)
    if (fileSystem != kExfat) return {"format", kErrNotSupported};
    if (const Failure f = ZeroRange(*device_, offset_, std::min(kEraseBytes, length_)); f.Failed()) return f;
    exfat::Options options;
    options.volumeBytes = length_;
    options.clusterBytes = 0;  // the usual size for the volume, as the system's own format picks for exFAT
    options.label = ToUtf16(request.label);
    options.partitionOffset = offset_ / kSectorBytes;
    options.serialNumber = std::random_device{}();
    return exfat::Write(options, [this](uint64_t at, const uint8_t* data, uint32_t n) {
      return WriteAt(*device_, offset_ + at, data, n);
    });
#else
    if (const Failure f = ZeroRange(*device_, offset_, std::min(kEraseBytes, length_)); f.Failed()) return f;
    const std::filesystem::path file = ScratchFile();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {"open", LastSystemError()};
    Failure result;
    if (::ftruncate(fd, static_cast<off_t>(length_)) != 0) {
      result = {"ftruncate", LastSystemError()};
    } else {
      result = mkfs::Run(mkfs::Command(fileSystem, request, offset_ / kSectorBytes, file.string(), true));
    }
    if (!result.Failed()) {
      result = mkfs::CopyDataRanges(fd, length_, [this](uint64_t at, const uint8_t* data, uint32_t n) {
        return WriteAt(*device_, offset_ + at, data, n);
      });
    }
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return result;
#endif
  }
  Failure FileSystemName(std::string& name) override {
    uint8_t sector[kSectorBytes];
    if (!ReadAt(*device_, offset_, sector, sizeof sector)) return {"Read", kErrIo};
    name = FileSystemOfBootSector(sector, sizeof sector);
    return {};
  }

 private:
#if !defined(_WIN32)
  static std::filesystem::path ScratchFile() {
    static std::atomic<unsigned> counter{0};
    std::random_device source;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    return folder / ("zarnet-format-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                     std::to_string(source()) + ".img");
  }
#endif

  char letter_;
  std::unique_ptr<Device> device_;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

Failure DeviceClearPartitionTable(unsigned physicalDrive) {
  uint32_t error = 0;
  const std::unique_ptr<Device> device = OpenForWriting(PhysicalDrivePath(static_cast<int>(physicalDrive)), error);
  if (!device) return {"Open", error != 0 ? error : kErrNotFound};
  uint64_t bytes = 0;
  if (const uint32_t e = device->GetLength(bytes)) return {"GetLength", e};
  for (const ByteRange& r : WipeRanges(bytes)) {
    if (const Failure f = ZeroRange(*device, r.offset, r.length); f.Failed()) return f;
  }
  return {};
}

Failure DeviceCreatePartition(unsigned physicalDrive) {
  uint32_t error = 0;
  const std::unique_ptr<Device> device = OpenForWriting(PhysicalDrivePath(static_cast<int>(physicalDrive)), error);
  if (!device) return {"Open", error != 0 ? error : kErrNotFound};
  uint64_t bytes = 0;
  if (const uint32_t e = device->GetLength(bytes)) return {"GetLength", e};
  TableIdentity identity;
  uint8_t mbr[kSectorBytes];
  if (bytes >= kSectorBytes && ReadAt(*device, 0, mbr, sizeof mbr)) identity.mbrSignature = MbrSignature(mbr, sizeof mbr);
  TablePlan plan;
  if (!PlanTable(bytes, identity, plan)) return {"PlanTable", kErrInvalidParam};
  for (const TableWrite& w : plan.writes) {
    if (const Failure f = WriteAt(*device, w.offset, w.bytes.data(), w.bytes.size()); f.Failed()) return f;
  }
  return {};
}

std::unique_ptr<VolumeTarget> DeviceVolumeTarget(char letter) { return std::make_unique<UnitVolume>(letter); }

}  // namespace plat::diskformat
