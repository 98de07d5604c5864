// The request blocks of the Windows drive format, built without touching a drive (for tests).
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <vector>

#include "PartitionTable.h"

namespace plat::diskformat::win32fmt {

// The drive layout always carries four partition entries.
constexpr size_t kLayoutBytes = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + 4 * sizeof(PARTITION_INFORMATION_EX);

// True when a disk of `diskBytes` gets a GUID table (more than 2 TiB).
bool NeedsGpt(uint64_t diskBytes);

// The disk initialisation: a GUID table with `diskId` and room for 128 partitions, or a master
// boot record with `signature`.
CREATE_DISK MakeCreateDisk(uint64_t diskBytes, uint32_t signature, const Guid& diskId);

// The layout block: MBR four entries, the first from byte 0x8000 to the end (type 0x0C,
// recognised, 64 hidden sectors, to be rewritten), the others empty; GPT one basic-data entry at
// byte 0x6000 of the disk's size less 1 MiB, with `partitionId` and the name "Basic data partition".
std::vector<uint8_t> MakeDriveLayout(uint64_t diskBytes, uint32_t signature, const Guid& diskId, const Guid& partitionId);

}  // namespace plat::diskformat::win32fmt
