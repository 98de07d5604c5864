// What only holds in a process that has not talked to a disk yet: the remembered challenge is
// all zeros, so an authorised switch sends 32 zero bytes, which the bridge refuses.
#include <gtest/gtest.h>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "DiskState.h"
#include "InProcBackend.h"
#include "TempDir.h"

namespace {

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
