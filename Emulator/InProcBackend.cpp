/*
 * Adapts an emulator Host to the platform backend interface, so the platform layer reaches the
 * emulated drives with no process boundary. Opening a path asks the host for a nonzero handle,
 * which InProcDevice then passes with every SCSI command, read, write and query it forwards,
 * closing it when the device object is destroyed. Subscriptions work the same way: the host hands
 * back an id, and the wrapper unsubscribes with it on destruction. Each wrapper holds its own
 * shared pointer to the host, so the host lives as long as any device or subscription does.
 * InstallInProcess builds the host, adds and plugs one disk, then installs the backend.
 */
#include "InProcBackend.h"

#include <cstring>
#include <stdexcept>

namespace emu {
namespace {

// Keeps the byte position itself; the host calls take an explicit offset, so position_ is the only
// per-device transfer state.
class InProcDevice final : public plat::Device {
 public:
  InProcDevice(std::shared_ptr<Host> host, uint64_t handle, std::string path)
      : host_(std::move(host)), handle_(handle), path_(std::move(path)) {}
  ~InProcDevice() override { host_->Close(handle_); }
  InProcDevice(const InProcDevice&) = delete;
  InProcDevice& operator=(const InProcDevice&) = delete;

  const std::string& Path() const override { return path_; }
  plat::ScsiReply ScsiPassThrough(const plat::ScsiRequest& request) override {
    return host_->Scsi(handle_, request);
  }
  // Only records the offset and always returns 0; a position past the end shows up as an error
  // from the next Read or Write.
  uint32_t SetPosition(uint64_t offset) override {
    position_ = offset;
    return 0;
  }
  // All or nothing: on a host error done stays 0 and the position does not move; on success both
  // advance by the full length.
  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override {
    done = 0;
    const uint32_t error = host_->Read(handle_, position_, buffer, length);
    if (error != 0) return error;
    position_ += length;
    done = length;
    return 0;
  }
  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override {
    done = 0;
    const uint32_t error = host_->Write(handle_, position_, buffer, length);
    if (error != 0) return error;
    position_ += length;
    done = length;
    return 0;
  }
  // Each of these getters runs a whole host query and keeps one field; on error the output
  // argument is left as it was.
  uint32_t GetDeviceNumber(plat::DeviceNumber& number) override {
    DeviceQuery q;
    const uint32_t error = host_->Query(handle_, q);
    if (error == 0) number = q.number;
    return error;
  }
  uint32_t GetLength(uint64_t& bytes) override {
    DeviceQuery q;
    const uint32_t error = host_->Query(handle_, q);
    if (error == 0) bytes = q.length;
    return error;
  }
  uint32_t GetSerialNumber(std::string& serial) override {
    DeviceQuery q;
    const uint32_t error = host_->Query(handle_, q);
    if (error == 0) serial = q.serial;
    return error;
  }
  // Hub descriptors are always refused with the not-supported code.
  uint32_t HubDescriptorRequest(uint8_t*, uint32_t) override { return plat::kErrNotSupported; }

 private:
  std::shared_ptr<Host> host_;
  uint64_t handle_;
  std::string path_;
  uint64_t position_ = 0;
};

class HostSubscription final : public plat::Subscription {
 public:
  HostSubscription(std::shared_ptr<Host> host, uint64_t id) : host_(std::move(host)), id_(id) {}
  ~HostSubscription() override { host_->Unsubscribe(id_); }
  HostSubscription(const HostSubscription&) = delete;
  HostSubscription& operator=(const HostSubscription&) = delete;

 private:
  std::shared_ptr<Host> host_;
  uint64_t id_;
};

}  // namespace

InProcBackend::InProcBackend(std::shared_ptr<Host> host) : host_(std::move(host)) {}

uint32_t InProcBackend::LogicalDrives() { return host_->LogicalDrives(); }

int InProcBackend::DriveTypeOf(char letter) { return host_->DriveTypeOf(letter); }

// The open options are ignored; a zero handle from the host means failure, with systemError filled
// in by the host.
std::unique_ptr<plat::Device> InProcBackend::Open(const std::string& path, const plat::OpenOptions&,
                                                  uint32_t& systemError) {
  const uint64_t handle = host_->Open(path, systemError);
  if (handle == 0) return nullptr;
  return std::make_unique<InProcDevice>(host_, handle, path);
}

std::unique_ptr<plat::Subscription> InProcBackend::Subscribe(plat::DeviceEventHandler handler) {
  const uint64_t id = host_->Subscribe(std::move(handler));
  return std::make_unique<HostSubscription>(host_, id);
}

std::shared_ptr<Host> InstallInProcess(const std::filesystem::path& stateFolder, HostOptions options,
                                       const DiskState* fresh) {
  auto host = std::make_shared<Host>(std::move(options));
  std::string error;
  const uint32_t disk = host->AddDisk(stateFolder, fresh, error);
  // A zero disk id means AddDisk failed; its message goes into the exception.
  if (disk == 0) throw std::runtime_error("emulator: " + error);
  host->Plug(disk);
  // Plugging and waiting for the host to go idle come before install, so the disk is already
  // presented once the backend is visible.
  host->WaitIdle();
  plat::Install(std::make_shared<InProcBackend>(host));
  return host;
}

}  // namespace emu
