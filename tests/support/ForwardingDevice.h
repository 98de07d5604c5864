// A device and a backend that pass every call on to another one. A test derives from them and
// overrides the calls it wants to watch or spoil; a forwarding backend puts the test's own device
// around each device it opens (Wrap).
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

class ForwardingBackend : public plat::Backend {
 public:
  explicit ForwardingBackend(std::shared_ptr<plat::Backend> inner) : inner_(std::move(inner)) {}
  const char* Name() const override { return inner_->Name(); }
  uint32_t LogicalDrives() override { return inner_->LogicalDrives(); }
  int DriveTypeOf(char letter) override { return inner_->DriveTypeOf(letter); }
  char SystemDriveLetter() override { return inner_->SystemDriveLetter(); }
  std::unique_ptr<plat::Subscription> Subscribe(plat::DeviceEventHandler handler) override {
    return inner_->Subscribe(std::move(handler));
  }
  std::unique_ptr<plat::Device> Open(const std::string& path, const plat::OpenOptions& options,
                                     uint32_t& systemError) override {
    std::unique_ptr<plat::Device> device = inner_->Open(path, options, systemError);
    if (!device) return device;
    return Wrap(std::move(device));
  }

 protected:
  // The device the caller gets for one the inner backend opened.
  virtual std::unique_ptr<plat::Device> Wrap(std::unique_ptr<plat::Device> device) { return device; }

 private:
  std::shared_ptr<plat::Backend> inner_;
};

}  // namespace testsupport
