// The disk the device-side fuzz targets talk to: every letter opens it, every pass-through request
// goes to the target's handler (which fills data-in from the input) and completes, and the
// library's pauses take no time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Clock/Clock.h"
#include "Platform.h"

namespace fuzzfix {

using PassThroughHandler = void (*)(const plat::ScsiRequest& request);

class FeedDevice final : public plat::Device {
 public:
  explicit FeedDevice(PassThroughHandler handler) : handler_(handler) {}
  const std::string& Path() const override { return path_; }
  plat::ScsiReply ScsiPassThrough(const plat::ScsiRequest& r) override {
    handler_(r);
    plat::ScsiReply reply;
    reply.completed = true;
    return reply;
  }
  uint32_t SetPosition(uint64_t) override { return plat::kErrNotSupported; }
  uint32_t Read(void*, uint32_t, uint32_t&) override { return plat::kErrNotSupported; }
  uint32_t Write(const void*, uint32_t, uint32_t&) override { return plat::kErrNotSupported; }
  uint32_t GetDeviceNumber(plat::DeviceNumber&) override { return plat::kErrNotSupported; }
  uint32_t GetLength(uint64_t&) override { return plat::kErrNotSupported; }
  uint32_t GetSerialNumber(std::string&) override { return plat::kErrNotSupported; }
  uint32_t HubDescriptorRequest(uint8_t*, uint32_t) override { return plat::kErrNotSupported; }

 private:
  PassThroughHandler handler_;
  std::string path_ = "fuzz";
};

// Letter E only, of the drive type given.
class FeedBackend final : public plat::Backend {
 public:
  FeedBackend(PassThroughHandler handler, int driveType) : handler_(handler), driveType_(driveType) {}
  const char* Name() const override { return "fuzz"; }
  uint32_t LogicalDrives() override { return 1u << ('E' - 'A'); }
  int DriveTypeOf(char) override { return driveType_; }
  std::unique_ptr<plat::Device> Open(const std::string&, const plat::OpenOptions&, uint32_t&) override {
    return std::make_unique<FeedDevice>(handler_);
  }
  char SystemDriveLetter() override { return 'C'; }

 private:
  PassThroughHandler handler_;
  int driveType_;
};

class NoWaitClock final : public plat::Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepFor(Duration) override {}
  void WaitOn(std::condition_variable&, std::unique_lock<std::mutex>&, Duration) override {}
};

// Installs the backend and the clock for the rest of the process.
inline void InstallFeed(PassThroughHandler handler, int driveType) {
  plat::Install(std::make_shared<FeedBackend>(handler, driveType));
  static plat::ScopedClock clock(std::make_shared<NoWaitClock>());
}

}  // namespace fuzzfix
