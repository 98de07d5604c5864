// What only holds in a process that has not talked to a disk yet: the remembered challenge is
// all zeros, so an authorised switch sends 32 zero bytes, which the bridge refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "DiskState.h"
#include "FakeBridge.h"
#include "InProcBackend.h"
#include "TempDir.h"

namespace {

// Runs first: no challenge has been read in this process yet.
TEST(FreshProcess, AuthorisedSwitchPayloadCarriesZerosBeforeAnyChallenge) {
  auto backend = std::make_shared<plat::scripted::ScriptedBackend>();
  plat::Install(backend);
  testsupport::FakeBridge bridge(*backend);
  backend->AddDrive('E', plat::kDriveCdRom, "bridge");
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  ASSERT_EQ(SwitchDiskForAuthKeyByLetterA_ArdenoAPI('E', 254, 1), 0u);
  const testsupport::Block& p = bridge.received.back().clear;
  EXPECT_EQ(p[0], 254);
  EXPECT_EQ(p[1], 1);
  EXPECT_TRUE(std::all_of(p.begin() + 2, p.begin() + 508, [](uint8_t b) { return b == 0; }))
      << "32 zero bytes for the challenge, zeros after it";
  UnInitArdenoUsbApp_ArdenoAPI();
  plat::Install(nullptr);
}

TEST(FreshProcess, AuthorisedSwitchBeforeAnyChallengeSendsZerosAndIsRefused) {
  testsupport::TempDir dir;
  emu::DiskState fresh = emu::FactoryState(1);
  fresh.reenumerateMs = 50;
  auto host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  ASSERT_EQ(LoginByLetterA_ArdenoAPI('D', "admin", deploy::Get().factoryPassword.c_str()), 0u);
  const size_t from = host->Trace()->Lines().size();
  EXPECT_EQ(SwitchDiskForAuthKeyByLetterA_ArdenoAPI('D', 254, 1), 5u);
  const auto lines = host->Trace()->Lines();
  ASSERT_GT(lines.size(), from);
  EXPECT_NE(lines.back().find("refused: no challenge handed out"), std::string::npos) << lines.back();
  ASSERT_TRUE(host->WaitIdle());
  for (const auto& u : host->Units()) EXPECT_NE(u.kind, 4) << "the secure unit stays closed";
  UnInitArdenoUsbApp_ArdenoAPI();
  plat::Install(nullptr);
}

}  // namespace
