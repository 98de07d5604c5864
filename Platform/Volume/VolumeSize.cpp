#include "VolumeSize.h"

#include <cstring>
#include <memory>
#include <string>

#include "../Platform.h"

namespace plat::volume {

#if defined(_WIN32)
uint32_t SystemTotalBytes(char letter, uint64_t& bytes);  // Win32VolumeSize.cpp
#endif

uint32_t TotalBytes(char letter, uint64_t& bytes) {
  bytes = 0;
  Backend& backend = Current();
#if defined(_WIN32)
  if (std::strcmp(backend.Name(), "win32") == 0) return SystemTotalBytes(letter, bytes);
#endif
  OpenOptions options;
  options.write = false;
  uint32_t error = 0;
  const std::unique_ptr<Device> device = backend.Open(VolumePath(letter), options, error);
  if (!device) return error != 0 ? error : kErrNotFound;
  return device->GetLength(bytes);
}

}  // namespace plat::volume
