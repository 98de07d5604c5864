// Every command of the protocol against the emulated module, with the wire examples checked on the
// way out of the host.
#include <algorithm>
#include <thread>

#include "EmulatedDisk.h"

namespace fptest {
namespace {

using ModuleTest = EmulatedDiskTest;

TEST_F(ModuleTest, StatusRequestOnTheWire) {
  // One status request is a single 512-byte transparent write carrying a 9-byte packet; its answer
  // echoes command 0x01 with status 0.
  ASSERT_EQ(Get_Module_Status_Req(letter), 0u);
  const auto writes = recorder->TransparentWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].length, 512u);
  const Bytes packet{0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x82, 0xAE};
  EXPECT_EQ(writes[0].Packet(), packet);
  ResponsePacket rp{};
  ASSERT_EQ(Get_Module_Status_Res(letter, &rp), 0u);
  EXPECT_EQ(rp.CMD, 0x01);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  EXPECT_EQ(rp.Data[0] << 8 | rp.Data[1], 0x0100) << "the module's status starts with its firmware version";
}

TEST_F(ModuleTest, PinPermissionAndWrongEntries) {
  ResponsePacket rp{};
  ASSERT_EQ(Get_Permission_State(letter, &rp), 0u);
  EXPECT_EQ(rp.Data[0], 0);
  const auto block = recorder->TransparentWrites().at(0).clear;
  // The first six bytes of the deciphered block written for the permission query are fixed, and
  // before any PIN the permission in Data[0] is 0.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 6), (Bytes{0x00, 0x09, 0x00, 0x09, 0x55, 0xAA}));

  EXPECT_NE(VerifyPin("wrong!"), 0);
  EXPECT_NE(VerifyPin("also wrong"), 0);
  int count = -1;
  ASSERT_EQ(GetFPErrorCount(letter, &count, &rp), 0u);
  // Each wrong PIN adds one to the module's count.
  EXPECT_EQ(count, 2);

  ASSERT_EQ(FactoryPin(), 0);
  ASSERT_EQ(GetFPErrorCount(letter, &count, &rp), 0u);
  // The right PIN resets the count to 0 and raises the permission to 1.
  EXPECT_EQ(count, 0);
  ASSERT_EQ(Get_Permission_State(letter, &rp), 0u);
  EXPECT_EQ(rp.Data[0], 1);

  recorder->Take();
  const std::string pin = "n3w-PIN-16-chars";
  ASSERT_EQ(Change_Pin(letter, reinterpret_cast<const unsigned char*>(pin.data()), 16, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  const Bytes change = recorder->TransparentWrites().at(0).Packet();
  // The change packet is 26 bytes, a length byte 5 also holds as 0x1A; byte 6 is the PIN length 16
  // and bytes 7 to 22 the PIN itself, leaving 3 bytes after it.
  ASSERT_EQ(change.size(), 26u);
  EXPECT_EQ(Bytes(change.begin(), change.begin() + 7), (Bytes{0x55, 0xAA, 0x00, 0x04, 0x00, 0x1A, 16}));
  EXPECT_EQ(std::string(change.begin() + 7, change.begin() + 23), pin);

  EXPECT_NE(FactoryPin(), 0) << "the old PIN is gone";
  recorder->Take();
  EXPECT_EQ(VerifyPin(pin), 0);
  const Bytes verify = recorder->TransparentWrites().at(0).Packet();
  // Verification carries the length 16 in byte 6 as well, but byte 5 is 0.
  EXPECT_EQ(Bytes(verify.begin(), verify.begin() + 7), (Bytes{0x55, 0xAA, 0x00, 0x03, 0x00, 0x00, 16}));
  // The PIN never reaches the library's log.
  EXPECT_EQ(Log().find(pin), std::string::npos);
}

TEST_F(ModuleTest, ChangesNeedThePin) {
  ResponsePacket rp{};
  // Without the PIN, delete and rename still return 0, and the module's refusal comes back as
  // status 1; the delete packet carries slot 3 in byte 6.
  ASSERT_EQ(Delete_Fingerprint(letter, 3, &rp), 0u) << "the module's refusal is not an error";
  EXPECT_EQ(rp.CMDExecuteStatus, 1);
  const Bytes packet = recorder->TransparentWrites().at(0).Packet();
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 8), (Bytes{0x55, 0xAA, 0x00, 0x0A, 0x00, 0x0A, 0x03, 0x00}));
  const unsigned char name[] = "x";
  ASSERT_EQ(Rename_Fingerprint(letter, 1, name, 1, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 1);
}

TEST_F(ModuleTest, EnrolListRenameVerifyDelete) {
  ASSERT_EQ(FactoryPin(), 0);
  int slot = 0;
  const std::vector<int> progress = Enroll(slot);
  EXPECT_FALSE(progress.empty());
  // Progress never goes down, and enrolments fill the lowest free slots, 1 then 2.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(slot, 1);
  int second = 0;
  Enroll(second);
  EXPECT_EQ(second, 2);

  auto slots = List();
  EXPECT_TRUE(slots[0].occupied);
  EXPECT_TRUE(slots[1].occupied);
  EXPECT_FALSE(slots[2].occupied);

  ResponsePacket rp{};
  // A 28-character name is accepted in full.
  const std::string name(28, 'R');
  ASSERT_EQ(Rename_Fingerprint(letter, 2, reinterpret_cast<const unsigned char*>(name.data()), 28, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  const std::string thumb = "Thumb";
  ASSERT_EQ(Rename_Fingerprint(letter, 1, reinterpret_cast<const unsigned char*>(thumb.data()), 5, &rp), 0u);
  slots = List();
  EXPECT_EQ(slots[0].name, "Thumb");
  EXPECT_EQ(slots[1].name, name);
  EXPECT_EQ(Module().Inspect().slots[0].name, "Thumb");

  // ScriptMatch(2) makes the next verification match slot 2, returned in Data[0]; after
  // ScriptNoMatch the status is 2.
  Module().ScriptMatch(2);
  ASSERT_EQ(Verify_Fingerprint_Req(letter), 0u);
  ASSERT_EQ(Verify_Fingerprint_Res(letter, &rp), 0u);
  EXPECT_EQ(rp.CMD, 0x06);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  EXPECT_EQ(rp.Data[0], 2);
  Module().ScriptNoMatch();
  ASSERT_EQ(Verify_Fingerprint_Req(letter), 0u);
  ASSERT_EQ(Verify_Fingerprint_Res(letter, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 2);

  ASSERT_EQ(Delete_Fingerprint(letter, 1, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  slots = List();
  // Deleting slot 1 also clears its name and leaves slot 2 occupied.
  EXPECT_FALSE(slots[0].occupied);
  EXPECT_EQ(slots[0].name, "");
  EXPECT_TRUE(slots[1].occupied);
}

TEST_F(ModuleTest, CancelStopsAnEnrolment) {
  ASSERT_EQ(FactoryPin(), 0);
  ASSERT_EQ(Enroll_Fingerprint_Req(letter), 0u);
  ASSERT_EQ(Module().Inspect().activity, emu::ModuleActivity::kEnrolling);
  ResponsePacket rp{};
  // Cancelling mid-enrolment answers with command 0x07, returns the module to idle and fills no
  // slot.
  ASSERT_EQ(FP_Cancel(letter, &rp), 0u);
  EXPECT_EQ(rp.CMD, 0x07);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  EXPECT_EQ(Module().Inspect().activity, emu::ModuleActivity::kIdle);
  EXPECT_FALSE(List()[0].occupied);
}

TEST_F(ModuleTest, ModuleIdKeyBlockAndFormat) {
  Bytes id(64);
  // The ID runs 1, 4, 7 up to 190 for i = 63, so none of its bytes is zero.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 3 + 1);
  ResponsePacket rp{};
  ASSERT_EQ(Set_FP_ID(letter, id.data(), &rp), 0u) << "an unpaired module takes an ID freely";
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  unsigned char back[64] = {};
  ASSERT_EQ(Get_FP_ID(letter, back, &rp), 0u);
  EXPECT_EQ(Bytes(back, back + 64), id);
  // The ID arrives both in the caller's buffer and in rp.Data.
  EXPECT_EQ(Bytes(rp.Data, rp.Data + 64), id);

  ASSERT_EQ(FactoryPin(), 0);
  for (const bool form : {false, true}) {
    // After the PIN, both forms of the key block return status 0 and 64 bytes that are not all
    // zero.
    ASSERT_EQ(GetDEK(letter, form, &rp), 0u);
    EXPECT_EQ(rp.CMDExecuteStatus, 0);
    EXPECT_TRUE(std::any_of(rp.Data, rp.Data + 64, [](unsigned char b) { return b != 0; }));
  }

  const std::string pin = "changed-pin";
  ASSERT_EQ(Change_Pin(letter, reinterpret_cast<const unsigned char*>(pin.data()), 11, &rp), 0u);
  ASSERT_EQ(FormatFP(letter, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  ASSERT_EQ(Get_FP_ID(letter, back, &rp), 0u);
  EXPECT_EQ(back[0], 0) << "a formatted module is unpaired";
  EXPECT_EQ(FactoryPin(), 0) << "and has the factory PIN again";
}

TEST_F(ModuleTest, FirmwareUpgrade) {
  ResponsePacket rp{};
  ASSERT_EQ(GetFWVersionNum(letter, &rp), 0u);
  const int before = rp.Data[0] << 8 | rp.Data[1];
  ASSERT_EQ(FactoryPin(), 0);
  ASSERT_EQ(FW_UPG_REQ(letter, &rp), 0u);
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  // The image is 1011 + 500 = 1511 bytes, sent as two pieces.
  const unsigned size = 1011 + 500;
  recorder->Take();
  ASSERT_EQ(SendUPGInfo(letter, 1, size, &rp), 0u);
  ASSERT_EQ(rp.CMDExecuteStatus, 0);
  const Bytes info = recorder->TransparentWrites().at(0).Packet();
  // Byte 6 is the 1 passed in, followed by 1511 = 0x05E7 as four big-endian bytes, then a 0.
  EXPECT_EQ(Bytes(info.begin() + 6, info.begin() + 12), (Bytes{1, 0x00, 0x00, 0x05, 0xE7, 0x00}));

  Bytes image(size);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(SendUpdateData(letter, image.data(), 1011, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  const auto big = recorder->TransparentWrites().at(0);
  // The 1011-byte piece becomes a 1020-byte packet, 9 bytes beyond its data, in a transfer whose
  // CDB byte 3 is 1.
  EXPECT_EQ(big.length, 1024u) << "1 020 bytes of packet fill a 1 024-byte transfer";
  EXPECT_EQ(big.cdb[3], 1);
  EXPECT_EQ(big.Packet().size(), 1020u);
  ASSERT_EQ(SendUpdateData(letter, image.data() + 1011, 500, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  // 1012 bytes, one more than the 1011 that made a full 1020-byte packet, are refused with 12.
  EXPECT_EQ(SendUpdateData(letter, image.data(), 1012, &rp), 12u);
  EXPECT_TRUE(recorder->TransparentWrites().size() == 1) << "a refused piece is not sent";

  ASSERT_EQ(FOTASystemReboot(letter, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 0);
  unsigned result = 0;
  // Up to 20 attempts cover the reboot, after which the version must be exactly one higher.
  for (int attempt = 0; attempt < 20; ++attempt) {  // the module is away while it reboots
    result = GetFWVersionNum(letter, &rp);
    if (result == 0) break;
  }
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(rp.Data[0] << 8 | rp.Data[1], before + 1);
}

TEST_F(ModuleTest, LedsAndTests) {
  ResponsePacket rp{};
  struct Step {
    unsigned (*command)(char, ResponsePacket*);
    uint8_t code;
  };
  // Each LED and test command is answered with its own code in CMD and status 0, and the LED
  // states then read back as on, on and blinking.
  for (const Step& s : {Step{ForceGreenLEDOn, 0x1B}, Step{ForceBlueLEDOn, 0x1E}, Step{ForceRedLEDBlink, 0x15},
                        Step{ForceFPIdle, 0x17}, Step{CalibrationTest, 0x18}, Step{Inline_Test_Finger, 0x19}}) {
    ASSERT_EQ(s.command(letter, &rp), 0u) << int{s.code};
    EXPECT_EQ(rp.CMD, s.code);
    EXPECT_EQ(rp.CMDExecuteStatus, 0) << int{s.code};
  }
  auto view = Module().Inspect();
  EXPECT_EQ(view.green, emu::LedState::kOn);
  EXPECT_EQ(view.blue, emu::LedState::kOn);
  EXPECT_EQ(view.red, emu::LedState::kBlink);
  // The three off commands bring every LED back to off.
  ASSERT_EQ(ForceGreenLEDOff(letter, &rp), 0u);
  ASSERT_EQ(ForceBlueLEDOff(letter, &rp), 0u);
  ASSERT_EQ(ForceRedLEDOff(letter, &rp), 0u);
  view = Module().Inspect();
  EXPECT_EQ(view.green, emu::LedState::kOff);
  EXPECT_EQ(view.blue, emu::LedState::kOff);
  EXPECT_EQ(view.red, emu::LedState::kOff);
}

TEST_F(ModuleTest, BridgeSideCommands) {
  const unsigned before = Module().Inspect().handOverNotices;
  // TransferOfAuthority adds one hand-over notice on the module.
  ASSERT_EQ(TransferOfAuthority(letter), 0u);
  EXPECT_EQ(Module().Inspect().handOverNotices, before + 1);
  // The emulated bridge takes selector 0xFE only as the authorised switch, with a challenge it
  // handed out: the bare open-all and close-all come back refused, and that is reported.
  EXPECT_EQ(OpenAllLetter(letter), 1u);
  EXPECT_EQ(CloseAllLetter(letter), 1u);
  const auto seen = recorder->Take();
  // One command is recorded per call; the second has CDB byte 1 set to 0x09 and data starting
  // 0xFE, 0x01, and the third's second data byte is 0x02.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].cdb[1], 0x09);
  EXPECT_EQ(seen[1].clear[0], 0xFE);
  EXPECT_EQ(seen[1].clear[1], 0x01);
  EXPECT_EQ(seen[2].clear[1], 0x02);
}

}  // namespace
}  // namespace fptest
