// The Emu platform backend in the same process as the emulator (ZARNET_EMULATOR=inproc): the
// host's presented units are the drives, commands go straight to the emulated bridges.
#pragma once

#include <memory>

#include "Host.h"
#include "Platform.h"

namespace emu {

class InProcBackend final : public plat::Backend {
 public:
  explicit InProcBackend(std::shared_ptr<Host> host);
  const char* Name() const override { return "emu-inproc"; }
  uint32_t LogicalDrives() override;
  int DriveTypeOf(char letter) override;
  std::unique_ptr<plat::Device> Open(const std::string& path, const plat::OpenOptions& options,
                                     uint32_t& systemError) override;
  char SystemDriveLetter() override { return 'C'; }
  std::unique_ptr<plat::Subscription> Subscribe(plat::DeviceEventHandler handler) override;

  Host& host() { return *host_; }

 private:
  std::shared_ptr<Host> host_;
};

// Makes a host with one factory-new disk in `stateFolder` (plugged), installs the in-process
// backend for this process and returns the host: the test API to configure and inspect the model.
// Tests call it before the first platform call; it is what ZARNET_EMULATOR=inproc stands for.
std::shared_ptr<Host> InstallInProcess(const std::filesystem::path& stateFolder, HostOptions options = {},
                                       const DiskState* fresh = nullptr);

}  // namespace emu
