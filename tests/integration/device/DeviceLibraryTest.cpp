// The device library against the in-process emulated disk: what the bridge received and what the
// library made of the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "DiskState.h"
#include "InProcBackend.h"
#include "TempDir.h"
#include "UsbDevStorage.h"
#include "VirtualTime.h"

namespace {

constexpr char kCd = 'D';      // the CD-ROM unit (LUN 0)
constexpr char kPublic = 'E';  // the public unit (LUN 1), or the secure unit while it is open
// Type masks passed unchanged to the library's searches below.
constexpr unsigned kDevTypes = 88;
constexpr unsigned kDriveTypes = 7;

// Each test starts from factory disk number 1, installed in process, with the library initialised
// and logging into the temporary folder.
class DeviceLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::DiskState fresh = emu::FactoryState(1);
    // A 50 ms re-enumeration keeps short the unlock, lock and switch tests, in which units are
    // presented again.
    fresh.reenumerateMs = 50;
    host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
    InitArdenoUsbAppA_ArdenoAPI((dir / "lib.log").string().c_str(), 1, 1);
    SetEncryMode(0);
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    // Installing nullptr removes the emulated backend before the fixture's members, the temporary
    // folder among them, are destroyed.
    plat::Install(nullptr);
  }
  std::shared_ptr<emu::Disk> Disk() { return host->DiskByNumber(1); }
  std::string Password() const { return deploy::Get().factoryPassword; }
  // The trace lines written since `from`.
  std::vector<std::string> TraceSince(size_t from) {
    auto lines = host->Trace()->Lines();
    // from is clamped to the trace size, so a start past the end gives an empty list instead of an
    // iterator beyond the end.
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
  }
  // Returns the letter of the first presented unit of that kind, or 0 when none is presented. The
  // tests use kind 2 for the public unit and kind 4 for the secure unit.
  char LetterOfKind(uint8_t kind) {
    for (const auto& u : host->Units()) {
      if (u.kind == kind) return u.letter;
    }
    return 0;
  }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
};

// A handle opened on the CD-ROM letter answers the identity queries, which are checked against the
// emulated disk's own state: the device id, the 20-byte serial, the vendor id and LUN 1 for the
// public letter.
TEST_F(DeviceLibraryTest, IdentityOfTheEmulatedDisk) {
  const emu::DiskState state = Disk()->State();
  EXPECT_EQ(IsArdenoDevByLetterA_ArdenoAPI(kCd, kDevTypes), 1);
  EXPECT_EQ(IsArdenoDevByLogicA_ArdenoAPI(kCd, 64), 1);
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(InitDevHandleA_ArdenoAPI("\\\\?\\D:", &h), 0u);
  EXPECT_EQ(IsArdenoDev_ArdenoAPI(h, 64), 1);
  EXPECT_EQ(IsArdenoDev_ArdenoAPI(h, 1), 0) << "not a family-1 bridge";

  char version[32];
  ASSERT_EQ(GetFwVersionByHandleA_ArdenoAPI(h, 32, version), 0u);
  EXPECT_EQ(version[0], 2);
  unsigned id = 0;
  EXPECT_EQ(GetDevIdByHandle_ArdenoAPI(h, &id), 0u);
  EXPECT_EQ(id, state.deviceId);
  unsigned length = 0;
  char psn[20];
  EXPECT_EQ(GetDevPSNByLetterA_ArdenoAPI(kCd, &length, psn), 0u);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(std::memcmp(psn, state.psn.data(), 20), 0);
  ArdenoUSBDevBaseInfoA base{};
  base.size = 64;
  EXPECT_EQ(GetUSBDevBaseInfoByHandleA_ArdenoAPI(h, &base), 0u);
  char expectedVendor[5];
  // %04X gives four upper-case hex digits, zero-padded, which is the form the library's vendor
  // field is compared with.
  std::snprintf(expectedVendor, sizeof expectedVendor, "%04X", state.base.vendorId);
  EXPECT_STREQ(base.vendorId, expectedVendor);
  unsigned char lun = 0xFF;
  EXPECT_EQ(GetLunByLetterA_ArdenoAPI(kPublic, &lun), 0u);
  EXPECT_EQ(lun, 1);
  unsigned long long capacity = 0;
  EXPECT_EQ(GetDiskCapByLetterA_ArdenoAPI(kPublic, &capacity), 0u);
  EXPECT_EQ(capacity, (uint64_t{state.luns[1].sectors} - 1) * 512) << "one block less than the unit";
  EXPECT_EQ(InitUSBDevByHandleA_ArdenoAPI(h, nullptr), 0u) << "the bridge checks the platform flag";
  EXPECT_TRUE(Disk()->SessionState().handshakeDone);
  EXPECT_EQ(InitUSBDevByHandleA_ArdenoAPI(h, "not the deployment's flag"), 5u)
      << "a bridge that does not recognise the flag refuses the handshake";
  UnInitDevHandle_ArdenoAPI(&h);
}

// A wrong password returns 5 and is counted by the bridge. The right password logs in, and this
// shows by letter in both narrow and wide forms, and by a handle on the public letter.
TEST_F(DeviceLibraryTest, LoginUserRecordAndWrongPasswords) {
  ArdenoDevUserInfo info{};
  EXPECT_EQ(LoginByLetterA_ArdenoAPI(kCd, "admin", "wrong"), 5u);
  EXPECT_EQ(GetUserInfoByLetterA_ArdenoAPI(kCd, "admin", &info), 0u);
  EXPECT_EQ(info.loginState, 0u);
  EXPECT_EQ(info.bridgeCounter, 1u) << "the bridge counts the wrong password";
  EXPECT_EQ(LoginByLetterA_ArdenoAPI(kCd, "admin", Password().c_str()), 0u);
  EXPECT_EQ(GetUserInfoByLetterW_ArdenoAPI(L'D', L"admin", &info), 0u);
  EXPECT_EQ(info.loginState, 1u) << "login state in host order, by letter";
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(InitDevHandleA_ArdenoAPI("\\\\?\\E:", &h), 0u);
  EXPECT_EQ(GetUserInfoByHandleA_ArdenoAPI(h, "admin", &info), 0u);
  EXPECT_EQ(info.loginState, 1u) << "and by handle";

  // The timeout and the hint are changed by separate calls. The later read shows both, with the
  // error limit unchanged.
  EXPECT_EQ(ModifyTimeOutSecByHandleA_ArdenoAPI(h, "admin", 300), 0u);
  EXPECT_EQ(SetUserHinstInfoByLetterA_ArdenoAPI(kCd, "admin", "the usual one"), 0u);
  ArdenoDevUserInfo after{};
  EXPECT_EQ(GetUserInfoByHandleA_ArdenoAPI(h, "admin", &after), 0u);
  EXPECT_EQ(after.timeoutSeconds, 300u);
  EXPECT_EQ(after.maxErrorCount, info.maxErrorCount);
  EXPECT_STREQ(after.hint, "the usual one");
  EXPECT_EQ(Disk()->State().accounts[0].timeoutSeconds, 300u) << "the bridge keeps it";

  // After the change the new password verifies and the factory password returns 5. Logout then
  // clears the login state seen through the handle.
  EXPECT_EQ(ModifyPasswordByHandleA_ArdenoAPI(h, "admin", Password().c_str(), "n3w-pass"), 0u);
  EXPECT_EQ(VerifyPasswordByLetterA_ArdenoAPI(kCd, "admin", "n3w-pass"), 0u);
  EXPECT_EQ(VerifyPasswordByLetterA_ArdenoAPI(kCd, "admin", Password().c_str()), 5u);
  EXPECT_EQ(LogoutByHandleA_ArdenoAPI(h, "admin"), 0u);
  EXPECT_EQ(GetUserInfoByHandleA_ArdenoAPI(h, "admin", &info), 0u);
  EXPECT_EQ(info.loginState, 0u);
  UnInitDevHandle_ArdenoAPI(&h);
}

TEST_F(DeviceLibraryTest, TraceShowsTheBlockAndMasksThePassword) {
  // The line count taken before the login marks where this login's lines start.
  const size_t from = host->Trace()->Lines().size();
  ASSERT_EQ(LoginByLetterA_ArdenoAPI(kCd, "admin", Password().c_str()), 0u);
  const auto lines = TraceSince(from);
  ASSERT_FALSE(lines.empty());
  const std::string joined = [&] {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }();
  // The block is matched as it appears in the trace, as spaced lower-case hex bytes.
  EXPECT_NE(joined.find("3b 02 03 00 00 00 00 00 01"), std::string::npos) << joined;
  EXPECT_NE(joined.find("admin"), std::string::npos) << joined;
  EXPECT_EQ(joined.find(Password()), std::string::npos) << "the password never reaches the trace";
}

TEST_F(DeviceLibraryTest, LockStatusAndUnitTable) {
  unsigned char status = 0xEE;
  // Unit index 2 is the secure unit; a status of 1 means locked.
  EXPECT_EQ(GetLunLockStatusByLetterA_ArdenoAPI(kCd, 2, &status), 0u);
  EXPECT_EQ(status, 1) << "the secure unit starts locked";

  ArdenoUSBDevLunInfoAll table{};
  // The caller sets size before each table read, here 176 both times.
  table.size = 176;
  ASSERT_EQ(GetAllPartsInfoByLetterA_ArdenoAPI(kCd, &table), 0u);
  ASSERT_EQ(table.count, 3u);
  EXPECT_EQ(table.units[0].attribute & 0x0F, 1u);
  EXPECT_EQ(table.units[1].startSector, table.units[0].sectorCount);
  EXPECT_EQ(table.units[2].attribute & 0x0F, 4u);

  // Starts the caller gives are ignored: the units are laid end to end.
  ArdenoUSBDevLunInfoAll change = table;
  change.units[0].startSector = 5;
  change.units[1].startSector = 7;
  change.units[2].startSector = 9;
  change.units[2].sectorCount += 2048;
  ASSERT_EQ(SetAllPartsInfoByLetterA_ArdenoAPI(kCd, &change), 0u);
  ArdenoUSBDevLunInfoAll back{};
  back.size = 176;
  ASSERT_EQ(GetAllPartsInfoByLetterA_ArdenoAPI(kCd, &back), 0u);
  EXPECT_EQ(back.units[0].startSector, 0u);
  EXPECT_EQ(back.units[1].startSector, table.units[0].sectorCount);
  EXPECT_EQ(back.units[2].startSector, table.units[0].sectorCount + table.units[1].sectorCount);
  EXPECT_EQ(back.units[2].sectorCount, table.units[2].sectorCount + 2048);

  // With room for 2 the call returns 12 and leaves room at 2. With room for 6 it returns 0 and
  // sets room to the 3 units.
  unsigned sectors[6] = {};
  unsigned room = 2;
  EXPECT_EQ(GetPartSectorNumAllByLetterA_ArdenoAPI(kCd, &room, sectors), 12u);
  EXPECT_EQ(room, 2u);
  room = 6;
  EXPECT_EQ(GetPartSectorNumAllByLetterA_ArdenoAPI(kCd, &room, sectors), 0u);
  EXPECT_EQ(room, 3u);
  unsigned attribute = 0;
  // With three units, indices 6 and 3 both return 12, while index 1, the public unit, reads
  // attribute kind 2.
  EXPECT_EQ(GetPartAttriByLetterA_ArdenoAPI(kCd, 6, &attribute), 12u);
  EXPECT_EQ(GetPartAttriByLetterA_ArdenoAPI(kCd, 3, &attribute), 12u);
  EXPECT_EQ(GetPartAttriByLetterA_ArdenoAPI(kCd, 1, &attribute), 0u);
  EXPECT_EQ(attribute & 0x0F, 2u);
}

// A 508-byte write of 0x77 comes first. A 112-byte write then leaves those 112 bytes followed by
// zeros up to byte 508, with none of the 0x77 left. A 509-byte write returns 12.
TEST_F(DeviceLibraryTest, HiddenBlockKeepsAPrefixAndZerosTheRest) {
  std::vector<unsigned char> first(508, 0x77);
  ASSERT_EQ(WriteSecurityHiddenByLetterA_ArdenoAPI(kCd, first.data(), 508), 0u);
  std::vector<unsigned char> data(112);
  std::memcpy(data.data(), "DULK_QIV", 8);
  std::memcpy(data.data() + 8, "password", 8);
  ASSERT_EQ(WriteSecurityHiddenByLetterA_ArdenoAPI(kCd, data.data(), 112), 0u);
  unsigned char block[512];
  ASSERT_EQ(ReadSecurityHiddenByLetterA_ArdenoAPI(kCd, block), 0u);
  EXPECT_EQ(std::memcmp(block, data.data(), 112), 0);
  EXPECT_TRUE(std::all_of(block + 112, block + 508, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(WriteSecurityHiddenByLetterA_ArdenoAPI(kCd, data.data(), 509), 12u);
}

// Unlock logs in and presents the secure unit in place of the public one. Because the units are
// presented again, the CD-ROM letter is looked up anew by device id before the next calls.
TEST_F(DeviceLibraryTest, UnlockShowsTheSecureUnitAndLockBringsThePublicUnitBack) {
  ArdenoDevUserInfo info{};
  ASSERT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI(kCd, "admin", Password().c_str(), &info, kDriveTypes, kDevTypes), 0u);
  EXPECT_EQ(info.loginState, 1u);
  EXPECT_NE(LetterOfKind(4), 0) << "the secure unit is presented";
  EXPECT_EQ(LetterOfKind(2), 0) << "in place of the public unit";
  unsigned char status = 0xEE;
  char cd = 0;
  ASSERT_EQ(FindDevByLetterA_ArdenoAPI(Disk()->State().deviceId, &cd, 5), 0u);
  EXPECT_EQ(GetLunLockStatusByLetterA_ArdenoAPI(cd, 2, &status), 0u);
  EXPECT_EQ(status, 0);

  // Lock reverses this: the public unit returns, the secure unit goes and the user is logged out.
  ASSERT_EQ(LockSecurityPartByLetterA_ArdenoAPI(cd, "admin", &info, kDriveTypes, kDevTypes), 0u);
  EXPECT_NE(LetterOfKind(2), 0);
  EXPECT_EQ(LetterOfKind(4), 0);
  ArdenoDevUserInfo after{};
  ASSERT_EQ(FindDevByLetterA_ArdenoAPI(Disk()->State().deviceId, &cd, 5), 0u);
  EXPECT_EQ(GetUserInfoByLetterA_ArdenoAPI(cd, "admin", &after), 0u);
  EXPECT_EQ(after.loginState, 0u) << "lock logs out";
}

TEST_F(DeviceLibraryTest, WrongPasswordUnlockChangesNothing) {
  ArdenoDevUserInfo info{};
  // The narrow and wide unlocks both return 5 for a wrong password, and the public unit stays
  // presented.
  EXPECT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI(kCd, "admin", "wrong", &info, kDriveTypes, kDevTypes), 5u);
  EXPECT_EQ(UnlockSecurityPartByLetterW_ArdenoAPI(L'D', L"admin", L"wrong", &info, kDriveTypes, kDevTypes), 5u);
  EXPECT_EQ(LetterOfKind(4), 0);
  EXPECT_NE(LetterOfKind(2), 0);
}

TEST_F(DeviceLibraryTest, AuthorisedSwitchNeedsTheLastChallenge) {
  ASSERT_EQ(LoginByLetterA_ArdenoAPI(kCd, "admin", Password().c_str()), 0u);
  // The challenge the library remembers is this process's last one; a fresh bridge has handed
  // out a different one (or none), so the switch is refused.
  unsigned length = 0;
  unsigned char challenge[32];
  ASSERT_EQ(GetRandomDataByLetterA_ArdenoAPI(kCd, &length, challenge), 0u);
  // Asking a second time replaces the challenge the library remembers, and the switch below still
  // opens, so the switch uses the latest challenge.
  ASSERT_EQ(GetRandomDataByLetterA_ArdenoAPI(kCd, &length, challenge), 0u);
  EXPECT_EQ(SwitchDiskForAuthKeyByLetterA_ArdenoAPI(kCd, 254, 1), 0u) << "with the last challenge it opens";
  // The switch presents the units again, so the test waits for the host before looking for the
  // secure unit.
  ASSERT_TRUE(host->WaitIdle());
  EXPECT_NE(LetterOfKind(4), 0);
}

// A sector of 0x5A written at offset 4096 on the secure unit reads back the same until SetDEK.
// After that, the same offset reads differently and the key generation has gone up by one.
TEST_F(DeviceLibraryTest, NewKeyMakesTheSecureUnitUnreadable) {
  ArdenoDevUserInfo info{};
  ASSERT_EQ(UnlockSecurityPartByLetterA_ArdenoAPI(kCd, "admin", Password().c_str(), &info, kDriveTypes, kDevTypes), 0u);
  const char secure = LetterOfKind(4);
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(OpenDevByLetterA_ArdenoAPI(secure, &h), 0u);
  // The handle is the platform device itself, so the test seeks, writes and reads through it
  // directly.
  auto* device = static_cast<plat::Device*>(h);
  std::vector<unsigned char> sector(512, 0x5A), back(512);
  uint32_t done = 0;
  ASSERT_EQ(device->SetPosition(4096), 0u);
  ASSERT_EQ(device->Write(sector.data(), 512, done), 0u);
  ASSERT_EQ(device->SetPosition(4096), 0u);
  ASSERT_EQ(device->Read(back.data(), 512, done), 0u);
  EXPECT_EQ(back, sector);
  CloseDevByLetter_ArdenoAPI(&h);

  char cd = 0;
  ASSERT_EQ(FindDevByLetterA_ArdenoAPI(Disk()->State().deviceId, &cd, 5), 0u);
  unsigned status = 0;
  ASSERT_EQ(GetStatusByLetterA_ArdenoAPI(cd, &status), 0u);
  // The key block is 512 zero bytes with the four status bytes, as just read, copied in at offset
  // 1.
  std::vector<unsigned char> key(512, 0);
  std::memcpy(key.data() + 1, &status, 4);
  const uint32_t generation = Disk()->State().dekGeneration;
  ASSERT_EQ(SetDEKByLetterA_ArdenoAPI(cd, key.data()), 0u);
  EXPECT_EQ(Disk()->State().dekGeneration, generation + 1);

  // The secure unit's letter is looked up again rather than reused.
  ASSERT_EQ(OpenDevByLetterA_ArdenoAPI(LetterOfKind(4), &h), 0u);
  device = static_cast<plat::Device*>(h);
  ASSERT_EQ(device->SetPosition(4096), 0u);
  ASSERT_EQ(device->Read(back.data(), 512, done), 0u);
  EXPECT_NE(back, sector) << "the old contents are gone with the old key";
  CloseDevByLetter_ArdenoAPI(&h);
}

TEST_F(DeviceLibraryTest, ScansFindTheDiskByLetterAndByIndex) {
  char letters[26] = {};
  unsigned count = 0;
  EXPECT_EQ(EnumDevByLetterA_ArdenoAPI(letters, &count, 64, plat::kDriveCdRom), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(letters[0], kCd);
  count = 1;
  // With mask 7 two units match but count allows one, so the call returns 7. The wide form checks
  // that count stays at 1.
  EXPECT_EQ(EnumArdenoDevByLetterA_ArdenoAPI(letters, &count, 7, kDevTypes), 7u) << "two units, room for one";
  count = 26;
  // Mask 5 lets only the CD-ROM unit through, and mask 2 lets only the public unit E through.
  EXPECT_EQ(EnumArdenoDevByLetterA_ArdenoAPI(letters, &count, 5, kDevTypes), 0u);
  EXPECT_EQ(count, 1u) << "5 lets CD-ROM units through only";
  count = 26;
  EXPECT_EQ(EnumArdenoDevByLetterA_ArdenoAPI(letters, &count, 2, kDevTypes), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(letters[0], kPublic);

  // The wide twins answer the same letters, widened.
  wchar_t wide[26] = {};
  count = 26;
  EXPECT_EQ(EnumDevByLetterW_ArdenoAPI(wide, &count, 64, plat::kDriveCdRom), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(wide[0], L'D');
  count = 1;
  EXPECT_EQ(EnumArdenoDevByLetterW_ArdenoAPI(wide, &count, 7, kDevTypes), 7u);
  EXPECT_EQ(count, 1u) << "a refused scan leaves the count alone";
  count = 26;
  EXPECT_EQ(EnumArdenoDevByLetterW_ArdenoAPI(wide, &count, 2, kDevTypes), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(wide[0], L'E');
  wchar_t found = 0;
  EXPECT_EQ(FindDevByLetterW_ArdenoAPI(Disk()->State().deviceId, &found, 5), 0u);
  EXPECT_EQ(found, L'D');
  // A lower-case letter is accepted.
  EXPECT_EQ(IsArdenoDevByLetterW_ArdenoAPI(L'd', kDevTypes), 1);

  unsigned index = 99;
  // With 1 as the second argument the search gives an index whose letter is the public unit E.
  // With 4 it returns 1.
  EXPECT_EQ(EnumArdenoDevByPhysical_ArdenoAPI(&index, 1, Disk()->State().deviceId, 64), 0u);
  char letter = 0;
  EXPECT_EQ(GetDiskLetterByPhyIndex(index, &letter), 0u);
  EXPECT_EQ(letter, kPublic);
  EXPECT_EQ(EnumArdenoDevByPhysical_ArdenoAPI(&index, 4, Disk()->State().deviceId, 64), 1u);

  // CUsbDevStorage takes its filters from its fields, so the type and the drive type are set
  // before EnumUsbDevInfo fills its own letter list.
  CUsbDevStorage storage;
  storage.m_devType = 64;
  storage.m_driveType = plat::kDriveCdRom;
  EXPECT_EQ(storage.EnumUsbDevInfo(), 0u);
  EXPECT_EQ(storage.m_letterCount, 1u);
  EXPECT_EQ(storage.m_letters[0], kCd);
}

// After login, a switch with 255 and 1 presents every unit with a new instance. The search by
// device id again finds the letter of LUN 0, and the secure unit is among the units.
TEST_F(DeviceLibraryTest, SearchFindsTheDiskAgainAfterASwitch) {
  ASSERT_EQ(LoginByLetterA_ArdenoAPI(kCd, "admin", Password().c_str()), 0u);
  const std::vector<emu::PresentedUnit> before = host->Units();
  ASSERT_EQ(SwitchDiskByLetterA_ArdenoAPI(kCd, 255, 1), 0u);
  char letter = 0;
  ASSERT_EQ(FindDevByLetterA_ArdenoAPI(Disk()->State().deviceId, &letter, 5), 0u);
  unsigned char lun = 0xFF;
  EXPECT_EQ(GetLunByLetterA_ArdenoAPI(letter, &lun), 0u);
  EXPECT_EQ(lun, 0) << "the search answers the disk's LUN 0";
  bool secure = false;
  for (const auto& u : host->Units()) secure = secure || u.kind == 4;
  EXPECT_TRUE(secure);
  for (const auto& u : before) {
    for (const auto& now : host->Units()) EXPECT_NE(u.instance, now.instance) << "every unit came back anew";
  }
}

TEST_F(DeviceLibraryTest, SearchByDeviceIdTimesOut) {
  // VirtualTime records pauses instead of sleeping. The search for an unmatched id returns 2 after
  // ten pauses of 100 ms, one second in all, even with 0 as its last argument.
  testsupport::VirtualTime time;
  char letter = 0;
  EXPECT_EQ(FindDevByLetterA_ArdenoAPI(0xDEAD, &letter, 0), 2u);
  EXPECT_EQ(time.PausesMs(), std::vector<unsigned>(10, 100)) << "it keeps walking until a whole second has passed";
}

TEST_F(DeviceLibraryTest, TransparentChannelReachesTheModule) {
  // The library's read export deciphers the block: the bridge must encipher it.
  std::string error;
  // Update applies the change to the disk state and puts any failure text in error.
  ASSERT_TRUE(Disk()->Update([](emu::DiskState& s) { s.transparentReadEncrypted = true; }, error)) << error;
  // The module channel is connected before the request and disconnected at the end.
  EXPECT_EQ(ConnectThirdPartyModuleByLetterA_ArdenoAPI(kCd), 0u);
  // The module's status request, as the fingerprint layer frames it.
  const unsigned char status[9] = {0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x82, 0xAE};
  EXPECT_EQ(TransparentOutByLetterA_ArdenoAPI(kCd, status, 9), 0u);
  unsigned char block[512];
  bool answered = false;
  // Up to 50 polls, 20 ms apart and so about one second, run until a block starts with 0x55 0xAA
  // as the request does. Byte 3 of the answer must then match byte 3 of the request.
  for (int i = 0; i < 50 && !answered; ++i) {
    ASSERT_EQ(TransparentInByLetterA_ArdenoAPI(kCd, block), 0u);
    answered = block[0] == 0x55 && block[1] == 0xAA;
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(answered) << "the module answered the status request";
  EXPECT_EQ(block[3], 0x01) << "with the command it answers";
  EXPECT_EQ(DisconnectThirdPartyModuleByLetterA_ArdenoAPI(kCd), 0u);
}

}  // namespace
