/*
 * Builds volume descriptions and opens volumes. The system backend goes to OpenSystemVolume. Any
 * other backend's device is opened unshared and unbuffered and then wrapped in a DeviceVolume.
 */
#include "Storage/Storage.h"

#include "DeviceVolume.h"

namespace plat::storage {

DiskGeometry StandardGeometry(uint64_t bytes, uint32_t bytesPerSector, uint32_t mediaType) {
  DiskGeometry g;
  g.mediaType = mediaType;
  g.tracksPerCylinder = 255;
  g.sectorsPerTrack = 63;
  g.bytesPerSector = bytesPerSector;
  // One cylinder is 255 × 63 × 512 = 8,225,280 bytes at 512-byte sectors. A partial cylinder is
  // dropped, and zero bytes per sector gives 0 cylinders.
  g.cylinders = bytesPerSector == 0 ? 0 : bytes / (uint64_t{255} * 63 * bytesPerSector);
  return g;
}

std::unique_ptr<Volume> OpenVolume(const std::string& path, uint32_t& systemError) {
  Backend& backend = Current();
  if (IsSystemBackend(backend)) return OpenSystemVolume(backend, path, systemError);
  OpenOptions options;
  options.shareRead = false;
  options.shareWrite = false;
  options.noBuffering = true;
  std::unique_ptr<Device> device = backend.Open(path, options, systemError);
  if (!device) return nullptr;
  return std::make_unique<DeviceVolume>(std::move(device));
}

}  // namespace plat::storage
