// One emulated disk in this process, reached through the platform layer as the programs reach
// it, with an AppSession on a scripted port and a virtual clock. The emulator's own timers (the
// module's touches and delays, the re-enumeration after a unit switch) run on the same virtual
// time, so a flow that waits a minute for the disk to come back takes no real minute.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "Core/Session.h"
#include "Deploy/Deployment.h"
#include "FP_Qiv_APP_API.h"
#include "InProcBackend.h"
#include "Log/MyLog.h"
#include "Policy/Policy.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "VirtualTime.h"

namespace flowtest {

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<plat::VirtualClock>();
    scopedClock = std::make_unique<plat::ScopedClock>(clock);
    emu::HostOptions options;
    auto virtualMs = [c = clock] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(c->Elapsed());
    };
    options.disk.now = virtualMs;
    options.disk.module.now = virtualMs;
    options.disk.module.touchInterval = std::chrono::milliseconds(200);
    options.disk.module.verifyDelay = std::chrono::milliseconds(0);
    options.disk.module.formatDelay = std::chrono::milliseconds(0);
    options.disk.module.enrollSamples = 3;
    Configure(options);
    host = std::make_shared<emu::Host>(std::move(options));
    std::string error;
    emu::DiskState fresh = emu::FactoryState(1);
    fresh.reenumerateMs = 20;
    ConfigureDisk(fresh);
    number = host->AddDisk(dir / "disk1", &fresh, error);
    ASSERT_NE(number, 0u) << error;
    host->Plug(number);
    host->WaitIdle();
    disk = host->DiskByNumber(number);
    plat::Install(std::make_shared<emu::InProcBackend>(host));
    InitArdenoUsbAppW_ArdenoAPI((dir / "flow.log").wstring().c_str(), 1, 1);
    session = std::make_unique<appcore::AppSession>(port, Policy());
    // The units come back after a real re-enumeration gap: a pause of the flows lets it finish.
    clock->SetSleepHook([h = host](plat::Clock::Duration d) {
      if (d >= std::chrono::milliseconds(100)) h->WaitIdle(2000);
    });
  }

  void TearDown() override {
    clock->SetSleepHook(nullptr);
    session.reset();
    FPModuleState = 0;
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
    host.reset();
    scopedClock.reset();
  }

  // Lets a test change the emulated disk before it is made.
  virtual void Configure(emu::HostOptions& options) { (void)options; }
  virtual void ConfigureDisk(emu::DiskState& fresh) { (void)fresh; }
  virtual appcore::ProgramPolicy Policy() const { return appcore::WindowsProgramPolicy(); }

  // The letter of the disk's CD-ROM unit now, 0 when none is presented.
  char CdRomLetter() const {
    for (const auto& u : host->Units())
      if (u.disk == number && u.kind == emu::kUnitCdRom) return u.letter;
    return 0;
  }
  // Makes the disk current and hands its module to the host, as a finished search leaves it.
  void OpenChannel() {
    const char letter = CdRomLetter();
    ASSERT_NE(letter, 0);
    session->SetLetter(letter);
    ASSERT_EQ(SoftWareStateCMD(letter, 1, nullptr), 0u);
    session->moduleSwitched = true;
  }

  emu::FingerprintModule& Module() { return disk->Module(); }

  testsupport::TempDir dir;
  std::shared_ptr<plat::VirtualClock> clock;
  std::unique_ptr<plat::ScopedClock> scopedClock;
  std::shared_ptr<emu::Host> host;
  uint32_t number = 0;
  std::shared_ptr<emu::Disk> disk;
  testsupport::ScriptedPort port;
  std::unique_ptr<appcore::AppSession> session;
};

}  // namespace flowtest
