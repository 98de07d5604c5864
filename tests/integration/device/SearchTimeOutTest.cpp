// The twenty-second searches of the secure-unit calls, on a virtual clock: their time-outs are
// measured without being waited out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "DiskState.h"
#include "InProcBackend.h"
#include "TempDir.h"
#include "VirtualTime.h"

namespace {

using namespace std::chrono_literals;

TEST(SearchTimeOuts, SecureUnitThatNeverShowsGivesTwoAndLogsOut) {
  testsupport::TempDir dir;
  emu::DiskState fresh = emu::FactoryState(1);
  fresh.reenumerateMs = 50;
  fresh.luns[2].attribute = (fresh.luns[2].attribute & ~0x0Fu) | 8;  // no secure unit to show
  auto host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
  testsupport::VirtualTime time;
  // The disk comes back after a real delay: every sleep of the library lets it catch up.
  time->SetSleepHook([&host](plat::Clock::Duration) { host->WaitIdle(); });
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  ArdenoDevUserInfo info{};
  EXPECT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI('D', "admin", deploy::Get().factoryPassword.c_str(), &info, 7, 88),
            2u);
  // Found again after one pause, then 200 rounds of 100 ms waiting for the secure unit; a search
  // by device id that failed instead would have taken 21 s.
  EXPECT_EQ(time.ElapsedMs(), 100ms + 200 * 100ms);
  EXPECT_EQ(info.loginState, 0u) << "the user record read after the log-out";
  EXPECT_FALSE(host->DiskByNumber(1)->SessionState().loggedIn[0]) << "a failed unlock leaves nobody logged in";
  UnInitArdenoUsbApp_ArdenoAPI();
  time->SetSleepHook({});
  plat::Install(nullptr);
}

// The wait for the secure unit finds letters with the by-letter identity test, which knows only the
// families 4, 8, 16, 32 and 512: with any other family (64, the long-inquiry bridges) no letter
// ever passes and the unlock waits its 200 rounds out, then logs out.
TEST(SearchTimeOuts, UnlockFindsTheSecureUnitOnlyWithALetterFamily) {
  for (const auto& [family, expected] : {std::pair{16u, 0u}, std::pair{64u, 2u}}) {
    SCOPED_TRACE("family " + std::to_string(family));
    testsupport::TempDir dir;
    emu::DiskState fresh = emu::FactoryState(1);
    fresh.reenumerateMs = 50;
    auto host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
    testsupport::VirtualTime time;
    time->SetSleepHook([&host](plat::Clock::Duration) { host->WaitIdle(); });
    InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
    ArdenoDevUserInfo info{};
    EXPECT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI('D', "admin", deploy::Get().factoryPassword.c_str(), &info, 7,
                                                    family),
              expected);
    if (expected == 0) {
      EXPECT_LT(time.ElapsedMs(), 200 * 100ms);
      EXPECT_TRUE(host->DiskByNumber(1)->SessionState().loggedIn[0]);
    } else {
      EXPECT_GE(time.ElapsedMs(), 200 * 100ms);
      EXPECT_FALSE(host->DiskByNumber(1)->SessionState().loggedIn[0]) << "a failed unlock leaves nobody logged in";
    }
    UnInitArdenoUsbApp_ArdenoAPI();
    time->SetSleepHook({});
    plat::Install(nullptr);
  }
}

TEST(SearchTimeOuts, SearchByDeviceIdGivesUpAfterTwentyOneSeconds) {
  testsupport::TempDir dir;
  auto host = emu::InstallInProcess(dir.path() / "disk");
  testsupport::VirtualTime time;
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  char letter = 0;
  EXPECT_EQ(FindDevByLetterA_ArdenoAPI(0xDEAD, &letter, 20), 2u);
  EXPECT_EQ(time.ElapsedMs(), 21s) << "at the first check past twenty whole seconds";
  EXPECT_EQ(time.PausesMs(), std::vector<unsigned>(210, 100));
  UnInitArdenoUsbApp_ArdenoAPI();
  plat::Install(nullptr);
}

}  // namespace
