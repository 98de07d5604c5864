// The Windows build of the device library, run under Wine against the emulator daemon over TCP
// (ZARNET_EMULATOR names it). The daemon serves one factory-new disk; the tests run in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Platform.h"

namespace {

// The drive letter every test addresses the emulated disk's CD unit by, in both the narrow and the
// wide calls (L'D').
constexpr char kCd = 'D';

class WineDeviceTest : public ::testing::Test {
 protected:
  // The library is set up once for the whole suite with no log path, so every test shares its
  // state and the daemon's single disk; later tests rely on what earlier ones did, such as the
  // login before the unit lock checks.
  static void SetUpTestSuite() { InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1); }
  void SetUp() override {
    // Without the variable the library has nowhere to connect, so each test skips. The Linux-side
    // test counts any skip as a failure.
    if (std::getenv("ZARNET_EMULATOR") == nullptr) GTEST_SKIP() << "ZARNET_EMULATOR names no daemon";
  }
  static std::string Password() { return deploy::Get().factoryPassword; }
  // Returns the first letter whose unit has the low four attribute bits equal to kind. It returns
  // 0 when enumeration fails or nothing matches. count goes in as the buffer's capacity of 26 and
  // the loop then reads it as the number of letters found.
  static char LetterOfKind(unsigned kind) {
    char letters[26] = {};
    unsigned count = sizeof letters;
    if (EnumArdenoDevByLetterA_ArdenoAPI(letters, &count, 7, 88) != 0) return 0;
    for (unsigned i = 0; i < count; ++i) {
      unsigned char lun = 0;
      ArdenoUSBDevLunInfo unit{};
      // A letter whose unit lookup or info query fails is passed over rather than ending the
      // search.
      if (GetLunByLetterA_ArdenoAPI(letters[i], &lun) == 0 && GetPartInfoByLetterA_ArdenoAPI(letters[i], lun, &unit) == 0 &&
          (unit.attribute & 0x0F) == kind)
        return letters[i];
    }
    return 0;
  }
};

TEST_F(WineDeviceTest, Identity) {
  EXPECT_STREQ(plat::Current().Name(), "emu-client");
  EXPECT_EQ(IsArdenoDevByLetterA_ArdenoAPI(kCd, 88), 1);
  EXPECT_EQ(IsArdenoDevByLogicW_ArdenoAPI(L'D', 64), 1);
  char version[32];
  ASSERT_EQ(GetFwVersionByLetterA_ArdenoAPI(kCd, 32, version), 0u);
  EXPECT_EQ(version[0], 2);
  wchar_t wideVersion[32];
  EXPECT_EQ(GetFwVersionByLetterW_ArdenoAPI(L'D', 32, wideVersion), 0u);
  unsigned length = 0;
  wchar_t psn[20];
  EXPECT_EQ(GetDevPSNByLetterW_ArdenoAPI(L'D', &length, psn), 0u);
  EXPECT_EQ(length, 20u);
  ArdenoUSBDevBaseInfoW base{};
  base.size = sizeof base;
  // The record holds its own size, and the call is made only after it is set. Checking 120 bytes
  // pins the layout of the wide record the Windows build passes.
  EXPECT_EQ(sizeof base, 120u) << "the wide record under Windows";
  EXPECT_EQ(GetUSBDevBaseInfoByLetterW_ArdenoAPI(L'D', &base), 0u);
  EXPECT_EQ(std::wcslen(base.vendorId), 4u);
  EXPECT_EQ(InitUSBDevByLetterA_ArdenoAPI(kCd, nullptr), 0u);
}

TEST_F(WineDeviceTest, PasswordsAndUserRecord) {
  // A wrong password must answer 5 and the factory password 0. The password comes from the
  // deployment settings and is widened byte by byte to a wide string.
  EXPECT_EQ(LoginByLetterW_ArdenoAPI(L'D', L"admin", L"wrong"), 5u);
  const std::wstring password(Password().begin(), Password().end());
  EXPECT_EQ(LoginByLetterW_ArdenoAPI(L'D', L"admin", password.c_str()), 0u);
  ArdenoDevUserInfo info{};
  EXPECT_EQ(GetUserInfoByLetterA_ArdenoAPI(kCd, "admin", &info), 0u);
  EXPECT_EQ(info.loginState, 1u);
  EXPECT_EQ(ModifyTimeOutSecByLetterA_ArdenoAPI(kCd, "admin", 300), 0u);
  ArdenoDevUserInfo after{};
  EXPECT_EQ(GetUserInfoByLetterA_ArdenoAPI(kCd, "admin", &after), 0u);
  EXPECT_EQ(after.timeoutSeconds, 300u);
  // maxErrorCount is compared with the record read before the change, so the timeout change must
  // leave the other fields as they were.
  EXPECT_EQ(after.maxErrorCount, info.maxErrorCount);
  EXPECT_EQ(LogoutByLetterA_ArdenoAPI(kCd, "admin"), 0u);
}

TEST_F(WineDeviceTest, HiddenBlockAndUnitTable) {
  unsigned char data[112];
  std::memset(data, 0x3C, sizeof data);
  // 112 bytes of 0x3C are written and a 512-byte block is read back. The first 112 bytes must
  // match and the byte right after them must read 0.
  ASSERT_EQ(WriteSecurityHiddenByLetterA_ArdenoAPI(kCd, data, 112), 0u);
  unsigned char block[512];
  ASSERT_EQ(ReadSecurityHiddenByLetterA_ArdenoAPI(kCd, block), 0u);
  EXPECT_EQ(std::memcmp(block, data, 112), 0);
  EXPECT_EQ(block[112], 0);
  ArdenoUSBDevLunInfoAll table{};
  // The caller fills in the table's size before the call. The emulated disk must report three
  // units, with unit 2's lock status reading 1.
  table.size = 176;
  ASSERT_EQ(GetAllPartsInfoByLetterA_ArdenoAPI(kCd, &table), 0u);
  EXPECT_EQ(table.count, 3u);
  unsigned char status = 0;
  EXPECT_EQ(GetLunLockStatusByLetterA_ArdenoAPI(kCd, 2, &status), 0u);
  EXPECT_EQ(status, 1);
}

TEST_F(WineDeviceTest, UnlockAndLock) {
  ArdenoDevUserInfo info{};
  // After the unlock, a unit of kind 4 must show a letter. The lock is then sent to the letter
  // FindDev gives for the device's id, not to kCd directly.
  ASSERT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI(kCd, "admin", Password().c_str(), &info, 7, 88), 0u);
  EXPECT_NE(LetterOfKind(4), 0);
  char cd = 0;
  unsigned id = 0;
  ASSERT_EQ(GetDevIdByLetterA_ArdenoAPI(kCd, &id), 0u);
  ASSERT_EQ(FindDevByLetterA_ArdenoAPI(id, &cd, 10), 0u);
  ASSERT_EQ(LockSecurityPartByLetterA_ArdenoAPI(cd, "admin", &info, 7, 88), 0u);
  // After locking, a unit of kind 2 has a letter again and no unit of kind 4 has one.
  EXPECT_NE(LetterOfKind(2), 0);
  EXPECT_EQ(LetterOfKind(4), 0);
}

}  // namespace
