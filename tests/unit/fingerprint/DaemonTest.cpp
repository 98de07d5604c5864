// The whole protocol against a running emulator daemon, named by ZARNET_EMULATOR (unix:PATH or
// tcp:127.0.0.1:PORT). This is how the Windows build is checked against the emulator under Wine;
// without a daemon the test is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "FP_Qiv_APP_API.h"
#include "Platform.h"

namespace {

// The fixture finds the daemon's first CD-ROM drive letter and runs the API against it. It skips
// unless the variable names an address containing a colon.
class AgainstDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("ZARNET_EMULATOR");
    if (address == nullptr || std::string(address).find(':') == std::string::npos)
      GTEST_SKIP() << "no emulator daemon named by ZARNET_EMULATOR";
    plat::Install(nullptr);  // the backend of the environment: the daemon's client
    InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
    plat::Backend& backend = plat::Current();
    // Bit i of the drive mask stands for drive 'A' + i. The loop stops at the first CD-ROM it
    // finds.
    for (int i = 0; i < 26 && letter == 0; ++i) {
      const char l = static_cast<char>('A' + i);
      if ((backend.LogicalDrives() & (1u << i)) != 0 && backend.DriveTypeOf(l) == plat::kDriveCdRom) letter = l;
    }
    ASSERT_NE(letter, 0) << "the daemon presents no CD-ROM unit";
  }
  // The channel is closed only if a drive was found. The library is then un-initialised until
  // `IsInit` returns 0.
  void TearDown() override {
    if (letter != 0) SoftWareStateCMD(letter, 0, nullptr);
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  // These adapt a string to the API's pointer-and-length parameters.
  static const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
  static unsigned Size(const std::string& s) { return static_cast<unsigned>(s.size()); }

  char letter = 0;
  // One record is reused by every step, and each call overwrites it.
  ResponsePacket rp{};
};

// The steps form one ordered scenario: each one depends on the module state left by the steps
// before it.
TEST_F(AgainstDaemon, EveryCommand) {
  int attempts = -1;
  // Mode 1 opens the channel, and `attempts` reports a count that must stay below 10.
  ASSERT_EQ(SoftWareStateCMD(letter, 1, &attempts), 0u);
  EXPECT_LT(attempts, 10);

  // Formatting first makes the module's state independent of earlier runs. That is why enrolment
  // is expected to land in slot 1.
  ASSERT_EQ(FormatFP(letter, &rp), 0u);  // whatever an earlier run left
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  const std::string factory = deploy::Get().factoryPassword;
  ASSERT_EQ(Verify_Pin(letter, Bytes(factory), Size(factory), &rp), 0u);
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  const std::string pin = "daemon-pin-1";
  ASSERT_EQ(Change_Pin(letter, Bytes(pin), Size(pin), &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  // After the change the factory password is refused, and the error count reads 1. The new PIN is
  // then accepted.
  ASSERT_EQ(Verify_Pin(letter, Bytes(factory), Size(factory), &rp), 0u);
  EXPECT_NE(rp.CMDExecuteStatus, 0);
  int count = -1;
  ASSERT_EQ(GetFPErrorCount(letter, &count, &rp), 0u);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(Verify_Pin(letter, Bytes(pin), Size(pin), &rp), 0u);
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(Get_Permission_State(letter, &rp), 0u);
  EXPECT_EQ(rp.Data[0], 1);
  ASSERT_EQ(Get_Module_Status_Req(letter), 0u);
  ASSERT_EQ(Get_Module_Status_Res(letter, &rp), 0u);
  EXPECT_EQ(rp.CMD, 0x01);

  // Enrolment: progress reports, then the slot.
  ASSERT_EQ(Enroll_Fingerprint_Req(letter), 0u);
  int slot = 0, reports = 0;
  // The loop allows up to 40 reads. A result of 2 means no answer has arrived yet. Status 2 is a
  // progress report, and status 0 ends the loop with the slot in `Data[0]`.
  for (int read = 0; read < 40 && slot == 0; ++read) {
    const unsigned r = Enroll_Fingerprint_Res(letter, &rp);
    if (r == 2) continue;
    ASSERT_EQ(r, 0u);
    if (rp.CMDExecuteStatus == 2) ++reports;
    if (rp.CMDExecuteStatus == 0) slot = rp.Data[0];
  }
  ASSERT_EQ(slot, 1);
  EXPECT_GT(reports, 0);
  const std::string name = "Daemon thumb";
  ASSERT_EQ(Rename_Fingerprint(letter, 1, Bytes(name), Size(name), &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(Get_Fingerprint_List(letter, &rp), 0u);
  auto slots = ReadFingerprintList(rp);
  EXPECT_TRUE(slots[0].occupied);
  EXPECT_EQ(slots[0].name, name);
  ASSERT_EQ(Verify_Fingerprint_Req(letter), 0u);
  unsigned verified = 2;
  // Reads repeat, at most 5 times, while the result is still 2, meaning no answer yet.
  for (int read = 0; read < 5 && verified == 2; ++read) verified = Verify_Fingerprint_Res(letter, &rp);
  ASSERT_EQ(verified, 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  EXPECT_EQ(rp.Data[0], 1);
  ASSERT_EQ(FP_Cancel(letter, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(Delete_Fingerprint(letter, 1, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(Get_Fingerprint_List(letter, &rp), 0u);
  EXPECT_FALSE(ReadFingerprintList(rp)[0].occupied);

  // Module ID and key block.
  unsigned char id[64], back[64] = {};
  // The ID bytes are 1 to 64, so the read-back comparison catches any shift.
  for (int i = 0; i < 64; ++i) id[i] = static_cast<unsigned char>(i + 1);
  ASSERT_EQ(Set_FP_ID(letter, id, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(Get_FP_ID(letter, back, &rp), 0u);
  EXPECT_EQ(0, std::memcmp(id, back, 64));
  ASSERT_EQ(GetDEK(letter, false, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);

  // Firmware upgrade: one full piece and a short one, then the reboot installs it.
  ASSERT_EQ(GetFWVersionNum(letter, &rp), 0u);
  // The version is read big-endian from the first two data bytes.
  const int version = rp.Data[0] << 8 | rp.Data[1];
  ASSERT_EQ(FW_UPG_REQ(letter, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  // 1024 bytes means one full 1011-byte piece plus a 13-byte remainder.
  std::vector<unsigned char> image(1011 + 13, 0x5C);
  ASSERT_EQ(SendUPGInfo(letter, 1, static_cast<unsigned>(image.size()), &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(SendUpdateData(letter, image.data(), 1011, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(SendUpdateData(letter, image.data() + 1011, 13, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(FOTASystemReboot(letter, &rp), 0u);
  unsigned r = 2;
  // Up to 10 polls until the module answers again after the reboot. The installed image must then
  // report a version one higher.
  for (int attempt = 0; attempt < 10 && r != 0; ++attempt) r = GetFWVersionNum(letter, &rp);
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(rp.Data[0] << 8 | rp.Data[1], version + 1);

  // LEDs and factory tests.
  for (auto command : {ForceRedLEDBlink, ForceRedLEDOff, ForceFPIdle, CalibrationTest, Inline_Test_Finger,
                       ForceGreenLEDOn, ForceGreenLEDOff, ForceBlueLEDOn, ForceBlueLEDOff}) {
    ASSERT_EQ(command(letter, &rp), 0u);
    EXPECT_EQ(rp.CMDExecuteStatus, 0) << int{rp.CMD};
  }

  // Bridge-side commands, then the channel closed.
  EXPECT_EQ(TransferOfAuthority(letter), 0u);
  // Once the channel is closed, module commands fail with 2009, the same code as a cleared channel
  // flag gives in the unit tests.
  ASSERT_EQ(SoftWareStateCMD(letter, 0, nullptr), 0u);
  EXPECT_EQ(Get_Permission_State(letter, &rp), 2009u);
}

}  // namespace
