// An open handle of the Win32 backend: a volume, a physical drive, a file or a device path.
#pragma once

#include <windows.h>

#include <string>

#include "Platform.h"

namespace plat::win32 {

class Win32Device final : public Device {
 public:
  // Takes ownership of `handle`.
  Win32Device(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Win32Device() override;
  Win32Device(const Win32Device&) = delete;
  Win32Device& operator=(const Win32Device&) = delete;

  HANDLE Handle() const { return handle_; }
  const std::string& Path() const override { return path_; }
  ScsiReply ScsiPassThrough(const ScsiRequest& request) override;
  uint32_t SetPosition(uint64_t offset) override;
  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override;
  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override;
  uint32_t GetDeviceNumber(DeviceNumber& number) override;
  // The disk length, or the size of a plain file.
  uint32_t GetLength(uint64_t& bytes) override;
  uint32_t GetSerialNumber(std::string& serial) override;
  uint32_t HubDescriptorRequest(uint8_t* request, uint32_t length) override;

 private:
  HANDLE handle_;
  std::string path_;
};

}  // namespace plat::win32
