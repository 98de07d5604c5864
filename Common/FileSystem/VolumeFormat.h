// The in-place FAT32 format on a volume that is already open, for Format_Volume and its tests.
#pragma once

#include "FileSystem/FileSystem.h"
#include "Storage/Storage.h"

namespace fatformat {

// Steps 2 to 12 of the format: lock, read the geometry and partition, lay out, zero and write the
// system area, set the partition type, dismount and unlock. False at the first failure.
bool FormatOpenVolume(plat::storage::Volume& aVolume, const char* aLabel, const Format_Params* aParams);

}  // namespace fatformat
