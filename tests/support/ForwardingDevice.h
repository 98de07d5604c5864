// A device that passes every request on to another one; a test derives from it and overrides the
// requests it wants to watch or spoil.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Platform.h"

namespace testsupport {

class ForwardingDevice : public plat::Device {
 public:
  explicit ForwardingDevice(std::unique_ptr<plat::Device> inner) : inner_(std::move(inner)) {}
  const std::string& Path() const override { return inner_->Path(); }
  plat::ScsiReply ScsiPassThrough(const plat::ScsiRequest& request) override { return inner_->ScsiPassThrough(request); }
  uint32_t SetPosition(uint64_t offset) override { return inner_->SetPosition(offset); }
  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override { return inner_->Read(buffer, length, done); }
  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override {
    return inner_->Write(buffer, length, done);
  }
  uint32_t GetDeviceNumber(plat::DeviceNumber& number) override { return inner_->GetDeviceNumber(number); }
  uint32_t GetLength(uint64_t& bytes) override { return inner_->GetLength(bytes); }
  uint32_t GetSerialNumber(std::string& serial) override { return inner_->GetSerialNumber(serial); }
  uint32_t HubDescriptorRequest(uint8_t* request, uint32_t length) override {
    return inner_->HubDescriptorRequest(request, length);
  }

 protected:
  plat::Device& inner() { return *inner_; }

 private:
  std::unique_ptr<plat::Device> inner_;
};

}  // namespace testsupport
