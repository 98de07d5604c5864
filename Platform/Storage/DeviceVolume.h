// A volume that is one whole device without partition table: the base of the emulated units and
// of plain files standing in for volumes.
#pragma once

#include <memory>

#include "Storage/Storage.h"

namespace plat::storage {

class DeviceVolume : public Volume {
 public:
  explicit DeviceVolume(std::unique_ptr<Device> device) : device_(std::move(device)) {}
  Device& Io() override { return *device_; }
  uint32_t Lock() override { return 0; }
  uint32_t Unlock() override { return 0; }
  uint32_t Dismount() override { return 0; }
  uint32_t GetGeometry(DiskGeometry& geometry) override {
    uint64_t bytes = 0;
    if (const uint32_t error = device_->GetLength(bytes)) return error;
    geometry = StandardGeometry(bytes, 512, kMediaFixed);
    return 0;
  }
  uint32_t GetPartitionInfo(PartitionInfo& info) override {
    uint64_t bytes = 0;
    if (const uint32_t error = device_->GetLength(bytes)) return error;
    info = PartitionInfo{};
    info.length = bytes;
    return 0;
  }
  uint32_t SetPartitionType(uint8_t) override { return kErrNotSupported; }

 private:
  std::unique_ptr<Device> device_;
};

// The system backend's own volumes (LinuxStorage.cpp, Win32Storage.cpp).
bool IsSystemBackend(Backend& backend);
std::unique_ptr<Volume> OpenSystemVolume(Backend& backend, const std::string& path, uint32_t& systemError);

}  // namespace plat::storage
