// The fixed sector templates the disk-image builder starts from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace DiskData {

constexpr size_t kSectorBytes = 512;

// Master boot record: boot code, one partition entry (active, FAT16, from sector 63), 55 AA.
std::span<const uint8_t> GetMBRData();
// FAT16 boot sectors: 32 sectors per track and 32 heads (removable media) ...
std::span<const uint8_t> GetZipDBR16Data();
// ... or 63 sectors per track and 255 heads (fixed disk). Label "NO NAME", type "FAT16".
std::span<const uint8_t> GetHdDBR16Data();
// The FAT32 boot area (three sectors: boot sector, FSInfo, a third sector ending in 55 AA); both
// names give the same bytes.
std::span<const uint8_t> GetZipDBR32Data();
std::span<const uint8_t> GetHdDBR32Data();

}  // namespace DiskData
