// The waits that run on the real clock: the twenty-second searches of the secure-unit calls.
#include <gtest/gtest.h>

#include <chrono>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "DiskState.h"
#include "InProcBackend.h"
#include "TempDir.h"

namespace {

TEST(SlowSearches, SecureUnitThatNeverShowsGivesTwoAndLogsOut) {
  testsupport::TempDir dir;
  emu::DiskState fresh = emu::FactoryState(1);
  fresh.reenumerateMs = 50;
  fresh.luns[2].attribute = (fresh.luns[2].attribute & ~0x0Fu) | 8;  // no secure unit to show
  auto host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  ArdenoDevUserInfo info{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI('D', "admin", deploy::Get().factoryPassword.c_str(), &info, 7, 88),
            2u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "200 rounds of 100 ms";
  EXPECT_EQ(info.loginState, 0u) << "the user record read after the log-out";
  EXPECT_FALSE(host->DiskByNumber(1)->SessionState().loggedIn[0]) << "a failed unlock leaves nobody logged in";
  UnInitArdenoUsbApp_ArdenoAPI();
  plat::Install(nullptr);
}

TEST(SlowSearches, SearchByDeviceIdGivesUpAfterTwentyOneSeconds) {
  testsupport::TempDir dir;
  auto host = emu::InstallInProcess(dir.path() / "disk");
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  char letter = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FindDevByLetterA_ArdenoAPI(0xDEAD, &letter, 20), 2u);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::seconds(21));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  UnInitArdenoUsbApp_ArdenoAPI();
  plat::Install(nullptr);
}

}  // namespace
