// One-partition tables for a whole disk of 512-byte sectors, and the small readers that find the
// partition and the file system again. Pure functions: no device is touched here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat::diskformat {

constexpr uint32_t kSectorBytes = 512;
// Disks up to and including this size get a master boot record, larger ones a GUID table.
constexpr uint64_t kLargestMbrDisk = uint64_t{512} << 32;  // 2 TiB
constexpr uint64_t kMbrPartitionStart = 0x8000;             // 64 sectors
constexpr uint64_t kGptPartitionStart = 0x6000;             // 48 sectors: the first usable byte
constexpr uint64_t kGptTailReserve = 0x100000;              // the partition is the disk less 1 MiB
constexpr uint32_t kGptEntryCount = 128;
constexpr uint32_t kGptEntryBytes = 128;
constexpr uint8_t kMbrTypeFat32Lba = 0x0C;
constexpr uint8_t kMbrTypeProtective = 0xEE;

using Guid = std::array<uint8_t, 16>;  // in the on-disk byte order (first three fields little-endian)

// The basic-data partition type EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, on-disk order.
extern const Guid kBasicDataType;
// A fresh random identifier (version 4, on-disk order).
Guid NewGuid();
// A fresh non-zero disk signature for a master boot record.
uint32_t NewDiskSignature();

// The CRC-32 of the GUID table headers and entry arrays (reflected 0x04C11DB7, as zlib).
uint32_t Crc32(const uint8_t* data, size_t length);

// A run of bytes to write at a byte offset of the disk.
struct TableWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct TablePlan {
  bool gpt = false;
  uint64_t partitionOffset = 0;  // bytes
  uint64_t partitionLength = 0;  // bytes
  std::vector<TableWrite> writes;
};

struct TableIdentity {
  uint32_t mbrSignature = 0;  // kept from the disk; 0 asks for a fresh one
  Guid diskId{};              // GUID tables; all zero asks for a fresh one
  Guid partitionId{};         // GUID tables; all zero asks for a fresh one
};

// The one-partition table for a disk of `diskBytes` bytes (whole sectors count): a master boot
// record with one FAT32 (LBA) partition from byte 0x8000 to the end up to 2 TiB; above, a
// protective record, primary and backup GUID headers and entry arrays with one basic-data
// partition of the disk's size less 1 MiB from byte 0x6000, named "Basic data partition".
// False when the disk is too small to hold the partition.
bool PlanTable(uint64_t diskBytes, const TableIdentity& identity, TablePlan& plan);

// The disk signature of a first sector that carries a boot record (55 AA), else 0.
uint32_t MbrSignature(const uint8_t* sector, size_t length);

// What clearing a disk's tables overwrites with zeros: its first and its last MiB (a smaller disk
// whole, once).
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};
std::array<ByteRange, 2> WipeRanges(uint64_t diskBytes);

// Reads `length` bytes at a byte offset of the disk; false on failure.
using DiskReader = std::function<bool(uint64_t offset, void* buffer, uint32_t length)>;

struct FoundPartition {
  bool table = false;   // the disk holds a partition table
  uint64_t offset = 0;  // the first partition, in bytes
  uint64_t length = 0;
};
// The first partition of a disk with a master boot record or a GUID table (a checked primary
// header); no table: `table` false. False only when the disk cannot be read or a table's entry
// lies outside the disk.
bool FindFirstPartition(const DiskReader& read, uint64_t diskBytes, FoundPartition& found);

// The file-system name a volume's first sector declares, as the system names it: "NTFS", "FAT32",
// "FAT" (FAT12/16), "exFAT"; empty when it declares none of them.
std::string FileSystemOfBootSector(const uint8_t* sector, size_t length);

}  // namespace plat::diskformat
