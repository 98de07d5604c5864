/*
 * Gives a drive letter's total volume size from the free-space query on its root, returning 0 or
 * GetLastError.
 */
#include <windows.h>

#include <cstdint>

#include "Volume/VolumeSize.h"

namespace plat::volume {

uint32_t SystemTotalBytes(char letter, uint64_t& bytes) {
  const char root[4] = {letter, ':', '\\', '\0'};
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExA(root, &available, &total, &free)) return GetLastError();
  bytes = total.QuadPart;
  return 0;
}

}  // namespace plat::volume
