// Volumes opened for formatting, file attributes the file helpers keep, and the clock that
// stamps new volumes.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform.h"

namespace plat::storage {

// Media types, numbered as the disk geometry query numbers them.
enum MediaType : uint32_t { kMediaRemovable = 11, kMediaFixed = 12 };

struct DiskGeometry {
  uint64_t cylinders = 0;
  uint32_t mediaType = kMediaFixed;
  uint32_t tracksPerCylinder = 0;  // heads
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
};

struct PartitionInfo {
  uint64_t startingOffset = 0;  // bytes from the start of the disk
  uint64_t length = 0;          // bytes
  uint32_t hiddenSectors = 0;   // sectors before the volume on its disk
  uint32_t partitionNumber = 0; // 0 for a volume without a partition table
  uint8_t type = 0;             // the partition-table type byte, 0 when unknown
};

// A volume opened for reading and writing without sharing (the volume of a letter, a partition or
// disk node, an emulated unit, or a plain file standing in for a volume). Closing is destruction,
// and ends a lock. Every request answers 0 or a system error number.
class Volume {
 public:
  virtual ~Volume() = default;
  // Byte transfers at byte positions of the volume.
  virtual Device& Io() = 0;
  // Exclusive use: fails while the volume is mounted or held by another program.
  virtual uint32_t Lock() = 0;
  virtual uint32_t Unlock() = 0;
  // Writes out what is cached and makes the system forget the volume's file system, so that the
  // next use reads it afresh.
  virtual uint32_t Dismount() = 0;
  virtual uint32_t GetGeometry(DiskGeometry& geometry) = 0;
  virtual uint32_t GetPartitionInfo(PartitionInfo& info) = 0;
  // Sets the type byte of the volume's partition-table entry.
  virtual uint32_t SetPartitionType(uint8_t type) = 0;
};

// Opens a volume by the suite's names ("\\.\D:") or a path of the system. With the operating
// system's backend a letter's volume is the unit's volume (Linux: the first partition of the
// unit, or the unit itself when it has no partitions) and the requests are the system's volume
// and disk requests; a plain file works as a volume without partition. With any other backend
// (the emulator, the scripted one) the device that backend opens is the whole volume: it has no
// partition table, locking and dismounting succeed at once, and the geometry is a fixed-disk one
// of 512-byte sectors. Null and a system error on failure.
std::unique_ptr<Volume> OpenVolume(const std::string& path, uint32_t& systemError);

// A geometry for a device that reports none: 255 heads, 63 sectors per track, the cylinders that
// fit `bytes`.
DiskGeometry StandardGeometry(uint64_t bytes, uint32_t bytesPerSector, uint32_t mediaType);

// Hidden files. Windows: the hidden attribute. Elsewhere a name that starts with a full stop is
// hidden, so a copy under the same name is hidden too: MakeHidden succeeds for such names only.
bool IsHidden(const std::filesystem::path& path);
bool MakeHidden(const std::filesystem::path& path);

// Copies a file's contents (Windows: and attributes) over `to`, replacing a file of that name.
bool CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The local time to the millisecond.
struct LocalClock {
  std::tm time{};
  unsigned millisecond = 0;
};
LocalClock LocalTimeNow();

}  // namespace plat::storage
