// Users and login, unit switching with re-enumeration, the hidden block and the data-encryption
// key, driven through the Emu platform backend.
#include "HostSide.h"

namespace hostside {
namespace {

// The user information record as the answer carries it (bytes 32-147, wire encoding).
struct Record {
  // validity is read little-endian, and the other four counters big-endian.
  uint32_t validity, timeout, maxErrors, errors, login;
  std::string hint, init;
};

class SecurityTest : public EmulatorTest {
 protected:
  // Sub-command 0x05 reads the admin record and 0x0A the root record. The record starts at answer
  // byte 32. The hint and init texts sit at record offsets 52 and 84 and are read up to their
  // first zero byte.
  Record ReadRecord(plat::Device& d, uint8_t sub = 0x05) {
    Reply r = InDec(d, BufferBlock(0x3C, sub, 0x03));
    EXPECT_TRUE(r.HasSignature());
    const uint8_t* p = r.data.data() + 32;
    return {Le32(p), Be32(p + 4), Be32(p + 8), Be32(p + 12), Be32(p + 16),
            std::string(reinterpret_cast<const char*>(p + 52)), std::string(reinterpret_cast<const char*>(p + 84))};
  }
  // Read-modify-write of the record, as the host's settings operations do it.
  Reply WriteRecord(plat::Device& d, const std::function<void(uint8_t* record)>& change,
                    const std::string& user = "admin") {
    // The 116 record bytes (answer bytes 32-147) are copied, changed and sent back after a 32-byte
    // user field with sub-command 0x04. The fields total 148 bytes, which is more than the clear
    // area of 116, so Payload zeroes 148.
    Reply r = InDec(d, BufferBlock(0x3C, user == "root" ? 0x0A : 0x05, 0x03));
    EXPECT_TRUE(r.Good());
    Bytes record(r.data.begin() + 32, r.data.begin() + 148);
    change(record.data());
    return OutEnc(d, BufferBlock(0x3B, 0x04, 0x03), Payload(Concat({Field(user), record}), 116));
  }
  Bytes ReadSector(plat::Device& d, uint8_t lun, uint32_t lba) {
    // The LBA fills only bytes 4-5, so it reaches at most 65535. Byte 8 asks for one sector.
    const uint8_t cdb[10] = {0x28, lun, 0, 0, static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0x4F, 0, 1, 0};
    Reply r = Send(d, cdb, 10, plat::kDataIn, {}, 512);
    EXPECT_TRUE(r.Good()) << std::hex << r.Sense();
    return r.data;
  }
  Reply WriteSector(plat::Device& d, uint8_t lun, uint32_t lba, const Bytes& data) {
    const uint8_t cdb[10] = {0x2A, lun, 0, 0, static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0x4F, 0, 1, 0};
    return Send(d, cdb, 10, plat::kDataOut, data);
  }
  // Returns the index of the first unit whose kind is secure, or 0xFF when there is none.
  uint8_t SecureLun() const {
    const auto luns = disk_->State().luns;
    for (size_t i = 0; i < luns.size(); ++i) {
      if (luns[i].Kind() == emu::kUnitSecure) return static_cast<uint8_t>(i);
    }
    return 0xFF;
  }
  // Opens the secure unit with the authorised switch; returns a handle on its CD-ROM unit.
  std::unique_ptr<plat::Device> OpenSecure() {
    auto cd = OpenUnit(emu::kUnitCdRom);
    const auto challenge = ReadChallenge(*cd);
    EXPECT_TRUE(SwitchUnits(*cd, 0xFE, 1, &challenge).Good());
    EXPECT_TRUE(host_->WaitIdle());
    return OpenUnit(emu::kUnitCdRom);
  }
  // The factory password comes from the deployment, the same place the emulated disk takes it
  // from.
  const std::string factory_ = deploy::Get().factoryPassword;
};

TEST_F(SecurityTest, LoginSetsTheStateAndWrongPasswordsCount) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // A wrong password gives a check condition with 0x077471 and raises the error counter to 1
  // without a login.
  Reply wrong = Login(*cd, "wrong");
  EXPECT_TRUE(wrong.Check());
  EXPECT_EQ(wrong.Sense(), 0x077471u);
  Record r = ReadRecord(*cd);
  EXPECT_EQ(r.errors, 1u);
  EXPECT_EQ(r.login, 0u);

  // A correct login sets login to 1 and resets the error counter. A fresh record allows 10 errors.
  ASSERT_TRUE(Login(*cd, factory_).Good());
  r = ReadRecord(*cd);
  EXPECT_EQ(r.login, 1u);
  EXPECT_EQ(r.errors, 0u);
  EXPECT_EQ(r.maxErrors, 10u);
  // The root account is read with sub-command 0x0A and is not logged in.
  EXPECT_EQ(ReadRecord(*cd, 0x0A).login, 0u);
  // An unknown user is refused with the same sense as a wrong password.
  EXPECT_EQ(Login(*cd, factory_, "bob").Sense(), 0x077471u);

  // Sub-command 0x03 with the user name ends that user's login.
  ASSERT_TRUE(OutEnc(*cd, BufferBlock(0x3B, 0x03, 0x03), Payload(Field("admin"), 32)).Good());
  EXPECT_EQ(ReadRecord(*cd).login, 0u);
}

TEST_F(SecurityTest, PasswordFieldIsComparedOverAll32Bytes) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  const std::string full(32, 'p');
  // Sub-command 0x06 takes the user, the current password and the new one, each in a 32-byte
  // field.
  ASSERT_TRUE(OutEnc(*cd, BufferBlock(0x3B, 0x06, 0x03),
                     Payload(Concat({Field("admin"), Field(factory_), Field(full)}), 96))
                  .Good());
  EXPECT_TRUE(Login(*cd, full).Good());
  // Field zero-pads the 31-character password, so its byte 31 is 0 instead of 'p' and the
  // comparison fails.
  EXPECT_FALSE(Login(*cd, full.substr(0, 31)).Good());
  // The factory password no longer matches once the change succeeds.
  EXPECT_FALSE(Login(*cd, factory_).Good());
}

TEST_F(SecurityTest, SettingsWriteChangesOneFieldAndKeepsTheRest) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // The hint occupies record offset 52. The rest of the record is sent back as it was read.
  ASSERT_TRUE(WriteRecord(*cd, [](uint8_t* rec) { std::memcpy(rec + 52, "my hint", 7); }).Good());
  // The timeout is big-endian at record offset 4, set here to 300. The following read checks that
  // the hint written first is still there.
  ASSERT_TRUE(WriteRecord(*cd, [](uint8_t* rec) { PutBe32(rec + 4, 300); }).Good());
  const Record r = ReadRecord(*cd);
  EXPECT_EQ(r.timeout, 300u);
  EXPECT_EQ(r.hint, "my hint");
  EXPECT_EQ(r.maxErrors, 10u);
  EXPECT_EQ(r.validity, 0u);
  // The counter and login state are the bridge's: writing them changes nothing.
  ASSERT_TRUE(WriteRecord(*cd, [](uint8_t* rec) { PutBe32(rec + 12, 7); PutBe32(rec + 16, 1); }).Good());
  EXPECT_EQ(ReadRecord(*cd).errors, 0u);
  EXPECT_EQ(ReadRecord(*cd).login, 0u);
}

TEST_F(SecurityTest, TheMaximumErrorCountLocksTheAccountUntilAReset) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // The maximum error count (offset 8) is lowered to 2 from the factory 10.
  ASSERT_TRUE(WriteRecord(*cd, [](uint8_t* rec) { PutBe32(rec + 8, 2); }).Good());
  EXPECT_FALSE(Login(*cd, "x").Good());
  EXPECT_FALSE(Login(*cd, "y").Good());
  // After two failures even the correct password is refused, and the counter stays at 2.
  EXPECT_EQ(Login(*cd, factory_).Sense(), 0x077471u) << "locked after two wrong passwords";
  EXPECT_EQ(ReadRecord(*cd).errors, 2u);

  // Sub-command 0x07 sets a new password for the user, and login works again with it.
  ASSERT_TRUE(OutEnc(*cd, BufferBlock(0x3B, 0x07, 0x03), Payload(Concat({Field("admin"), Field("fresh")}), 64)).Good());
  EXPECT_TRUE(Login(*cd, "fresh").Good());
}

TEST_F(SecurityTest, IdleTimeoutEndsTheLogin) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // The timeout is set to 60. The clock moves 30 s and then 61 s, so the idle limit is compared
  // against seconds since the last command.
  ASSERT_TRUE(WriteRecord(*cd, [](uint8_t* rec) { PutBe32(rec + 4, 60); }).Good());
  ASSERT_TRUE(Login(*cd, factory_).Good());
  // Advance only shifts the clock that SetUp gave the disk. The test does not sleep.
  Advance(std::chrono::seconds(30));
  EXPECT_EQ(ReadRecord(*cd).login, 1u) << "each command counts as activity";
  Advance(std::chrono::seconds(61));
  EXPECT_EQ(ReadRecord(*cd).login, 0u);
  // Once the login has timed out, a plain switch is refused the same way as with no login.
  EXPECT_EQ(SwitchUnits(*cd, 0xFF, 1).Sense(), 0x077471u);
}

TEST_F(SecurityTest, PlainSwitchNeedsALoginAndReEnumeratesTheUnits) {
  // The log subscribes before the switch so that it catches every removal and arrival caused by
  // the re-enumeration.
  EventLog events(Backend());
  auto cd = OpenUnit(emu::kUnitCdRom);
  const char cdLetter = LetterOf(emu::kUnitCdRom);
  const char publicLetter = LetterOf(emu::kUnitPublic);
  const uint8_t secure = SecureLun();
  // Group 5, sub-command 0x04 reads the lock status. The unit index goes in byte 6.
  Block lockStatus = BufferBlock(0x3C, 0x04, 0x05);
  lockStatus[6] = secure;
  EXPECT_EQ(InDec(*cd, lockStatus).data[0], 0xAA) << "locked";

  // Selector 0xFF with action 1 needs a login first.
  EXPECT_EQ(SwitchUnits(*cd, 0xFF, 1).Sense(), 0x077471u);
  ASSERT_TRUE(Login(*cd, factory_).Good());
  ASSERT_TRUE(SwitchUnits(*cd, 0xFF, 1).Good());

  // The handle belongs to the units that went away.
  Reply stale = In(*cd, BufferBlock(0x3C, 0x08, 0x01));
  EXPECT_FALSE(stale.reply.completed);
  EXPECT_EQ(stale.reply.systemError, emu::kErrDeviceGone);

  ASSERT_TRUE(host_->WaitIdle());
  const auto seen = events.Take();
  // Both old units leave first, then the CD-ROM unit and the secure unit arrive.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, plat::DeviceEvent::kRemoval);
  EXPECT_EQ(seen[1].kind, plat::DeviceEvent::kRemoval);
  EXPECT_EQ(seen[2].kind, plat::DeviceEvent::kArrival);
  EXPECT_EQ(seen[3].kind, plat::DeviceEvent::kArrival);
  EXPECT_EQ(LetterOf(emu::kUnitPublic), 0);
  ASSERT_NE(LetterOf(emu::kUnitSecure), 0);
  EXPECT_EQ(LetterOf(emu::kUnitCdRom), cdLetter);
  EXPECT_EQ(LetterOf(emu::kUnitSecure), publicLetter) << "the secure unit takes the freed letter";
  EXPECT_EQ(Backend().DriveTypeOf(LetterOf(emu::kUnitSecure)), plat::kDriveRemovable);

  auto cd2 = OpenUnit(emu::kUnitCdRom);
  Reply open = InDec(*cd2, lockStatus);
  // An open unit reports 0x55 followed by 0xAA, where a locked unit reports 0xAA in byte 0.
  EXPECT_EQ(open.data[0], 0x55);
  EXPECT_EQ(open.data[1], 0xAA);
  Block noUnit = lockStatus;
  // Unit 6 does not exist, so the status read is refused with 0x052400.
  noUnit[6] = 6;
  EXPECT_EQ(In(*cd2, noUnit).Sense(), 0x052400u);

  // Action 2 closes the secure unit and brings the public unit back.
  ASSERT_TRUE(SwitchUnits(*cd2, 0xFF, 2).Good());
  ASSERT_TRUE(host_->WaitIdle());
  EXPECT_NE(LetterOf(emu::kUnitPublic), 0);
  EXPECT_EQ(LetterOf(emu::kUnitSecure), 0);
}

TEST_F(SecurityTest, AuthorisedSwitchTakesOnlyTheLastChallengeHandedOut) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  const std::array<uint8_t, 32> zeros{};
  // SwitchUnits copies the challenge into payload bytes 2-33. Without a challenge handed out, even
  // all zeros are refused.
  EXPECT_EQ(SwitchUnits(*cd, 0xFE, 1, &zeros).Sense(), 0x077471u) << "no challenge yet";
  const auto first = ReadChallenge(*cd);
  const auto second = ReadChallenge(*cd);
  // Reading a second challenge replaces the first, so the first no longer authorises.
  EXPECT_EQ(SwitchUnits(*cd, 0xFE, 1, &first).Sense(), 0x077471u);
  // Action 3 and selector 0x01 both deserve 0x052600, unlike the 0x077471 given for a stale
  // challenge.
  EXPECT_EQ(SwitchUnits(*cd, 0xFE, 3, &second).Sense(), 0x052600u) << "unknown action";
  EXPECT_EQ(SwitchUnits(*cd, 0x01, 1, &second).Sense(), 0x052600u) << "unknown selector";
  ASSERT_TRUE(SwitchUnits(*cd, 0xFE, 1, &second).Good());
  ASSERT_TRUE(host_->WaitIdle());
  EXPECT_NE(LetterOf(emu::kUnitSecure), 0);
  EXPECT_TRUE(disk_->SessionState().secureOpen);
  // The challenge stays valid across the re-enumeration until a new one is read.
  auto cd2 = OpenUnit(emu::kUnitCdRom);
  // No new challenge was read, so the second one still closes the unit after re-enumeration.
  ASSERT_TRUE(SwitchUnits(*cd2, 0xFE, 2, &second).Good());
  ASSERT_TRUE(host_->WaitIdle());
  EXPECT_NE(LetterOf(emu::kUnitPublic), 0);
}

TEST_F(SecurityTest, HiddenBlockKeepsTheWrittenPrefixAndZerosTheRest) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // Byte 2 = 0x21 selects the hidden block, with 0x01 in byte 5 and 0x02 in byte 7. Byte 14 is
  // left zero, with no tag.
  Block write{0x3B, 0x10, 0x21, 0, 0, 0x01, 0, 0x02};
  Block read{0x3C, 0x10, 0x21, 0, 0, 0x01, 0, 0x02};
  Bytes prefix(112);
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<uint8_t>(i + 1);
  // The first write fills the whole block with 0xEE. The second write must therefore replace
  // everything after the prefix as well.
  Bytes first(512, 0xEE);
  PutLe32(first.data() + 508, deploy::Get().payloadSignature);
  ASSERT_TRUE(OutEnc(*cd, write, first).Good());

  Bytes p(512, 0);
  std::copy(prefix.begin(), prefix.end(), p.begin());
  PutLe32(p.data() + 508, deploy::Get().payloadSignature);
  ASSERT_TRUE(OutEnc(*cd, write, p).Good());
  Reply r = InDec(*cd, read);
  ASSERT_TRUE(r.Good());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), r.data.begin()));
  // Bytes 112-507, between the prefix and the signature, must read back as zero.
  EXPECT_TRUE(std::all_of(r.data.begin() + 112, r.data.begin() + 508, [](uint8_t b) { return b == 0; }));

  Block tagged = write;
  tagged[14] = 0x4F;
  // Setting the tag in byte 14 makes the otherwise valid write fail with 0x052400.
  EXPECT_EQ(OutEnc(*cd, tagged, p).Sense(), 0x052400u) << "the hidden block carries no tag";
}

TEST_F(SecurityTest, ANewKeyMakesTheSecureUnitUnreadable) {
  auto cd = OpenSecure();
  const uint8_t lun = SecureLun();
  Bytes pattern(512);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
  // Sector 10 gets a non-zero pattern and sector 11 zeros, to compare after the key changes.
  ASSERT_TRUE(WriteSector(*cd, lun, 10, pattern).Good());
  ASSERT_TRUE(WriteSector(*cd, lun, 11, Bytes(512, 0)).Good());
  EXPECT_EQ(ReadSector(*cd, lun, 10), pattern);

  // Programs' form: 20 bytes each way, in clear.
  Block status{0x3C, 0x10, 0x22, 0, 0, 0, 0, 0, 0x14};
  Block key{0x3B, 0x10, 0x25, 0, 0, 0, 0, 0, 0x14};
  Reply st = In(*cd, status, 20);
  ASSERT_TRUE(st.Good());
  Bytes wrong(20, 0);
  // The token goes to key payload bytes 1-4. Flipping its lowest bit makes it wrong, which gives
  // 0x052600.
  PutLe32(wrong.data() + 1, Le32(st.data.data() + 8) ^ 1);
  EXPECT_EQ(Out(*cd, key, wrong).Sense(), 0x052600u);
  Bytes good(20, 0);
  std::memcpy(good.data() + 1, st.data.data() + 8, 4);
  ASSERT_TRUE(Out(*cd, key, good).Good());

  const Bytes after = ReadSector(*cd, lun, 10);
  // After the key changes, data written under the old key reads back neither as the pattern nor as
  // all zeros.
  EXPECT_NE(after, pattern);
  EXPECT_FALSE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(ReadSector(*cd, lun, 11), Bytes(512, 0)) << "zero sectors stay zero";
  // The new key works for new data, and the token was used up.
  ASSERT_TRUE(WriteSector(*cd, lun, 10, pattern).Good());
  EXPECT_EQ(ReadSector(*cd, lun, 10), pattern);
  // Sending the same token again is refused because it was used up.
  EXPECT_EQ(Out(*cd, key, good).Sense(), 0x052600u);

  // Library form: 512 bytes, enciphered and signed.
  Block status512{0x3C, 0x10, 0x22, 0, 0, 0, 0, 0, 0x20};
  Block key512{0x3B, 0x10, 0x25};
  Reply st512 = InDec(*cd, status512);
  ASSERT_TRUE(st512.HasSignature());
  Bytes p = Payload({});
  // All bytes before the signature are zeroed, and the fresh token is then placed at bytes 1-4.
  std::fill(p.begin(), p.begin() + 508, 0);
  std::memcpy(p.data() + 1, st512.data.data() + 8, 4);
  const uint32_t generation = disk_->State().dekGeneration;
  ASSERT_TRUE(OutEnc(*cd, key512, p).Good());
  // One successful key write raises dekGeneration by exactly 1, and the pattern no longer reads
  // back.
  EXPECT_EQ(disk_->State().dekGeneration, generation + 1);
  EXPECT_NE(ReadSector(*cd, lun, 10), pattern);
}

}  // namespace
}  // namespace hostside
