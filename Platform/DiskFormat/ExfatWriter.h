// A portable exFAT formatter: writes a fresh, empty exFAT volume of 512-byte sectors through a
// range writer, so that a unit reached only by reads and writes (the emulator's, on any system)
// can be formatted without a system format tool. Only the metadata is written: the main and the
// backup boot regions, the allocation table, the allocation bitmap, the up-case table and the root
// directory; the data area is never touched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DiskFormat/DiskFormat.h"

namespace plat::diskformat::exfat {

constexpr uint32_t kSectorBytes = 512;
constexpr uint64_t kMinVolumeBytes = uint64_t{1} << 20;  // the smallest volume the format allows
constexpr uint32_t kMaxClusterBytes = uint32_t{32} << 20;

struct Options {
  uint64_t volumeBytes = 0;      // the volume's size; a partial last sector is left unused
  uint32_t clusterBytes = 0;     // a power of two from 512 to 32 MiB; 0 picks DefaultClusterBytes
  std::u16string label;          // at most 11 UTF-16 units; empty writes no label entry
  uint64_t partitionOffset = 0;  // the volume's first sector on its disk
  uint32_t serialNumber = 0;
};

// Where everything lies, in sectors from the volume's start and in cluster numbers.
struct Layout {
  uint64_t volumeSectors = 0;
  uint32_t clusterBytes = 0;
  uint8_t sectorsPerClusterShift = 0;
  uint32_t fatOffset = 0;
  uint32_t fatLength = 0;
  uint32_t clusterHeapOffset = 0;
  uint32_t clusterCount = 0;
  uint32_t bitmapCluster = 0;
  uint32_t bitmapBytes = 0;
  uint32_t upcaseCluster = 0;
  uint32_t upcaseBytes = 0;
  uint32_t rootCluster = 0;
  uint32_t usedClusters = 0;  // bitmap, up-case table and root directory
};

// 4 KiB up to 256 MiB, 32 KiB up to 32 GiB, 128 KiB above.
uint32_t DefaultClusterBytes(uint64_t volumeBytes);

// The layout of a volume: the allocation table and the cluster heap start at 1 MiB boundaries of
// the disk (the cluster size when that is larger; 4 KiB on volumes under 16 MiB). False for a volume
// under 1 MiB or too small to hold its metadata, a bad cluster size, too many clusters for the
// format, or a volume whose partition offset puts it past the format's sector numbers.
bool PlanLayout(const Options& options, Layout& layout);

// The checksum of the boot region's first 11 sectors (`bytes` = 11 * 512), which leaves out the
// volume flags and the percentage in use.
uint32_t BootChecksum(const uint8_t* sectors, size_t bytes);

// The checksum of an up-case table or any other run of bytes kept in a directory entry.
uint32_t TableChecksum(const uint8_t* data, size_t bytes);

// The up-case table in its compressed form: identity runs are written as 0xFFFF and their length.
const std::vector<uint8_t>& UpcaseTable();

// Writes the volume. `write` receives pieces of at most 64 KiB at offsets from the volume's start;
// its first failure ends the format. An impossible layout or a long label fails with
// kErrInvalidParam before anything is written.
using RangeWriter = std::function<Failure(uint64_t offset, const uint8_t* data, uint32_t length)>;
Failure Write(const Options& options, const RangeWriter& write);

}  // namespace plat::diskformat::exfat
