// Identity records, the payload frame and cipher, and the initialisation handshake, driven through
// the Emu platform backend with hand-built command blocks.
#include "HostSide.h"

namespace hostside {
namespace {

// IdentityTest adds nothing to EmulatorTest, so each test gets the disk that EmulatorTest::SetUp
// installs. Each test also gets the payload cipher that SetUp picks from that disk's firmware
// version.
class IdentityTest : public EmulatorTest {};

TEST_F(IdentityTest, PresentsTheCdRomAndThePublicUnitAsLetteredDrives) {
  const auto units = host_->Units();
  // A fresh disk presents two units, the CD-ROM and the public unit. The secure unit gets no
  // letter until a switch opens it, as checked just below.
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(Backend().DriveTypeOf(LetterOf(emu::kUnitCdRom)), plat::kDriveCdRom);
  EXPECT_EQ(Backend().DriveTypeOf(LetterOf(emu::kUnitPublic)), plat::kDriveRemovable);
  EXPECT_EQ(LetterOf(emu::kUnitSecure), 0);
  for (const auto& u : units) {
    EXPECT_GE(u.letter, 'D');
    EXPECT_NE(u.physicalIndex, 0u);
    // LogicalDrives is a bitmask with bit 0 for 'A', so a unit on 'D' must have bit 3 set.
    EXPECT_TRUE(Backend().LogicalDrives() & (1u << (u.letter - 'A')));
    uint32_t openError = 0;
    auto d = Backend().Open(plat::VolumePath(u.letter), {}, openError);
    ASSERT_TRUE(d);
    uint64_t length = 0;
    plat::DeviceNumber number;
    EXPECT_EQ(d->GetLength(length), 0u);
    // The volume handle must report the same byte length and physical index that the host lists
    // for the unit.
    EXPECT_EQ(length, u.bytes);
    EXPECT_EQ(d->GetDeviceNumber(number), 0u);
    EXPECT_EQ(number.number, u.physicalIndex);
  }
  uint32_t error = 0;
  // No unit sits on 'Q', so Open returns an empty pointer and sets the error to kErrNotFound.
  EXPECT_FALSE(Backend().Open(plat::VolumePath('Q'), {}, error));
  EXPECT_EQ(error, plat::kErrNotFound);
}

TEST_F(IdentityTest, StandardInquiryShowsTheUnitType) {
  // INQUIRY (0x12) asks for 36 bytes in byte 4 of the 12-byte block, and the data-in length passed
  // to Send matches it.
  const uint8_t cdb[12] = {0x12, 0, 0, 0, 36};
  auto cd = OpenUnit(emu::kUnitCdRom);
  auto pub = OpenUnit(emu::kUnitPublic);
  Reply a = Send(*cd, cdb, 12, plat::kDataIn, {}, 36);
  Reply b = Send(*pub, cdb, 12, plat::kDataIn, {}, 36);
  ASSERT_TRUE(a.Good() && b.Good());
  // Byte 0 of standard inquiry data is the peripheral device type: 0x05 for the CD-ROM unit and
  // 0x00 for the direct-access public unit.
  EXPECT_EQ(a.data[0], 0x05);
  EXPECT_EQ(b.data[0], 0x00);
  // Bytes 8-15 hold the vendor field, padded with spaces to 8 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data.data()) + 8, 8), "ZARNET  ");
}

TEST_F(IdentityTest, PrivateInquiryInBothFormsCarriesTheFamily64ProductId) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // Both private forms must answer with the first product id listed under key 64 of the
  // deployment.
  const uint16_t product = deploy::Get().productIds.at(64).front();
  const auto& sig = deploy::Get().privateInquirySignature;

  // In the long form, byte 8 asks for 0x80 = 128 bytes, and the read below offers exactly that
  // length.
  const uint8_t longForm[12] = {0x3C, 0x10, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0};
  Reply l = Send(*cd, longForm, 12, plat::kDataIn, {}, 128);
  ASSERT_TRUE(l.Good());
  EXPECT_EQ(l.data[0] | l.data[1] << 8, product);
  // The product id is little-endian at bytes 0-1. The low three bits of the family byte must be 1,
  // at byte 66 in the long answer and at byte 57 in the short one.
  EXPECT_EQ(l.data[66] & 7, 1);

  // In the short form, byte 8 asks for 0x40 = 64 bytes. Bytes 9-10 carry the first two bytes of
  // the private inquiry signature, and byte 11 carries the same tag value that BufferBlock writes.
  const uint8_t shortForm[12] = {0x3C, 0x01, 0, 0, 0, 0, 0, 0, 0x40, sig[0], sig[1], 0x4F};
  Reply s = Send(*cd, shortForm, 12, plat::kDataIn, {}, 64);
  ASSERT_TRUE(s.Good());
  EXPECT_EQ(s.data[0] | s.data[1] << 8, product);
  EXPECT_EQ(s.data[57] & 7, 1);

  uint8_t wrongSignature[12];
  std::memcpy(wrongSignature, shortForm, 12);
  // Flipping the second signature byte turns the answer into a check condition. Sense() packs it
  // as key 5, asc 0x24, ascq 0, giving 0x052400.
  wrongSignature[10] ^= 0xFF;
  Reply w = Send(*cd, wrongSignature, 12, plat::kDataIn, {}, 64);
  EXPECT_TRUE(w.Check());
  EXPECT_EQ(w.Sense(), 0x052400u);
  // The long form asked for with the short length is a length error.
  EXPECT_EQ(Send(*cd, longForm, 12, plat::kDataIn, {}, 64).Sense(), 0x051A00u);
}

TEST_F(IdentityTest, FirmwareVersionRecordIsClearAndSigned) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // Operation 0x3C reads, sub-command 1 in group 1. In uses Send with data-in and the default
  // 512-byte length, and it never deciphers.
  Reply r = In(*cd, BufferBlock(0x3C, 0x01, 0x01));
  ASSERT_TRUE(r.Good());
  // The record comes back in clear. Byte 0 is 2, the version is little-endian at bytes 2-3, and
  // the signature must already sit at byte 508.
  EXPECT_EQ(r.data[0], 2);
  EXPECT_EQ(r.data[2] | r.data[3] << 8, disk_->State().firmwareVersion);
  EXPECT_TRUE(r.HasSignature());
}

TEST_F(IdentityTest, ReadsAreEncipheredAndSignedWhereTheTableSaysSo) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  const emu::DiskState s = disk_->State();

  // The PSN answer is read with In rather than InDec, so the first signature check sees the raw
  // ciphertext.
  Reply psn = In(*cd, BufferBlock(0x3C, 0x03, 0x01));
  ASSERT_TRUE(psn.Good());
  EXPECT_FALSE(psn.HasSignature()) << "the PSN answer travels enciphered";
  Decrypt(psn.data);
  EXPECT_TRUE(psn.HasSignature());
  // The answer starts with a little-endian length word of 20, followed by the 20 PSN bytes from
  // byte 2.
  EXPECT_EQ(psn.data[0] | psn.data[1] << 8, 20);
  EXPECT_EQ(0, std::memcmp(psn.data.data() + 2, s.psn.data(), 20));

  Reply id = In(*cd, BufferBlock(0x3C, 0x08, 0x01));  // device id: clear
  ASSERT_TRUE(id.HasSignature());
  EXPECT_EQ(Le32(id.data.data()), s.deviceId);

  // InDec deciphers only a Good reply. Byte 4 onward is read as a zero-terminated string.
  Reply base = InDec(*cd, BufferBlock(0x3C, 0x05, 0x01));
  ASSERT_TRUE(base.HasSignature());
  EXPECT_EQ(base.data[2] | base.data[3] << 8, deploy::Get().productIds.at(64).front());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(base.data.data()) + 4), "ZARNET");
}

TEST_F(IdentityTest, WritesNeedTheSignatureAndTheRightKey) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // Field cuts or zero-pads the text to 20 bytes, so the PSN is exactly as long as the length word
  // claims.
  Bytes psn = Field("PSN-0123456789ABCDEF", 20);
  // The fields are 22 bytes: the little-endian length word {20, 0} followed by the PSN. Payload
  // then zeroes the first max(80, 22) = 80 bytes.
  const Bytes fields = Concat({{20, 0}, psn});

  // In clear: the bridge deciphers garbage and finds no signature.
  EXPECT_EQ(Out(*cd, BufferBlock(0x3B, 0x02, 0x01), Payload(fields, 80)).Sense(), 0x052600u);
  // Enciphered but without the signature.
  Bytes unsigned_ = Payload(fields, 80);
  // Only the four signature bytes 508-511 are zeroed, and then the payload is enciphered. The
  // refusal therefore comes from the missing signature alone.
  std::fill(unsigned_.begin() + 508, unsigned_.end(), 0);
  EXPECT_EQ(OutEnc(*cd, BufferBlock(0x3B, 0x02, 0x01), unsigned_).Sense(), 0x052600u);
  // Right: stored and persistent.
  ASSERT_TRUE(OutEnc(*cd, BufferBlock(0x3B, 0x02, 0x01), Payload(fields, 80)).Good());
  // The stored PSN is read straight from the emulator's state, not through another command.
  EXPECT_EQ(0, std::memcmp(disk_->State().psn.data(), psn.data(), 20));
  // A PSN whose length word is not 20 is refused.
  EXPECT_EQ(OutEnc(*cd, BufferBlock(0x3B, 0x02, 0x01), Payload(Concat({{16, 0}, psn}), 80)).Sense(),
            0x052600u);
}

TEST_F(IdentityTest, MalformedBlocksAreRefusedWithCheckCondition) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  struct Case {
    const char* what;
    Block block;
    uint32_t sense;
  };
  // Each case starts from a valid block and breaks one field. This one clears the tag at byte 14.
  Block noTag = BufferBlock(0x3C, 0x01, 0x01);
  noTag[14] = 0;
  Block strayByte = BufferBlock(0x3C, 0x08, 0x01);
  // Byte 5 is zero in every BufferBlock, so any non-zero value there is a stray byte.
  strayByte[5] = 1;
  Block unknownSub = BufferBlock(0x3C, 0x0F, 0x01);
  Block unknownGroup = BufferBlock(0x3C, 0x01, 0x09);
  // Framing faults share sense 0x052400. An unknown sub-command or group gives 0x052000 instead.
  const Case cases[] = {{"no vendor tag", noTag, 0x052400},
                        {"stray byte", strayByte, 0x052400},
                        {"unknown sub-command", unknownSub, 0x052000},
                        {"unknown group", unknownGroup, 0x052000}};
  for (const auto& c : cases) {
    Reply r = In(*cd, c.block);
    EXPECT_TRUE(r.Check()) << c.what;
    EXPECT_EQ(r.Sense(), c.sense) << c.what;
  }
  // A read command sent as a write, and a 512-byte read asked for with 100 bytes.
  EXPECT_EQ(Out(*cd, BufferBlock(0x3C, 0x08, 0x01), Payload({})).Sense(), 0x051A00u);
  // The answer is 512 bytes, so a data-in length of 100 is a length error (0x051A00), the same as
  // sending the read as a write.
  EXPECT_EQ(In(*cd, BufferBlock(0x3C, 0x08, 0x01), 100).Sense(), 0x051A00u);
}

TEST_F(IdentityTest, HandshakeIsAcceptedUnderTheChallengeKeyOnly) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  const Block handshake = BufferBlock(0x3B, 0x07, 0x01);
  // sendFlag enciphers the handshake under a key made from the challenge instead of the command
  // key table. It sends the result with Out so that Encrypt does not encipher it again.
  auto sendFlag = [&](const std::array<uint8_t, 32>& challenge, const std::string& flag) {
    // The key is the challenge in the order the host hands it out: answer byte 33 first.
    uint8_t key[64];
    // Only the first 32 key bytes come from the challenge. The second half of the 64-byte
    // XTS-AES-256 key is all 0x30.
    std::memset(key, 0x30, sizeof key);
    // ReadChallenge copies answer bytes 2-33 in order, so key[0] = challenge[31] is answer byte
    // 33, and key[31] = challenge[0] is answer byte 2.
    for (size_t k = 0; k < 32; ++k) key[k] = challenge[31 - k];
    // The flag goes in a 19-byte field, and Payload zeroes the first 65 bytes around it.
    Bytes p = Payload(Field(flag, 19), 65);
    Xts(key, p, true);
    return Out(*cd, handshake, p);
  };
  // Before any challenge.
  EXPECT_EQ(sendFlag({}, deploy::Get().platformFlagText).Sense(), 0x052C00u);

  const auto challenge = ReadChallenge(*cd);
  EXPECT_TRUE(sendFlag(challenge, deploy::Get().platformFlagText).Good());
  EXPECT_TRUE(disk_->SessionState().handshakeDone);
  // The right key with the wrong text deciphers to a signed payload, so the refusal is 0x077471.
  // This differs from the 0x052600 given when the key is wrong.
  EXPECT_EQ(sendFlag(challenge, "not the platform!!").Sense(), 0x077471u);

  auto reversed = challenge;
  std::reverse(reversed.begin(), reversed.end());
  // Reversing makes key[0] answer byte 2. The bridge then finds no signature and answers 0x052600.
  EXPECT_EQ(sendFlag(reversed, deploy::Get().platformFlagText).Sense(), 0x052600u)
      << "the challenge in answer order is the wrong key";
  // A new challenge replaces the old one.
  const auto next = ReadChallenge(*cd);
  EXPECT_NE(next, challenge);
  // Once the next challenge is handed out, the first one deciphers to garbage, as a wrong key
  // does.
  EXPECT_EQ(sendFlag(challenge, deploy::Get().platformFlagText).Sense(), 0x052600u);
}

TEST_F(IdentityTest, ChallengeReadAcceptsTheByLetterBlockWithByte8Zero) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  Block b = BufferBlock(0x3C, 0x06, 0x01);
  // Byte 8 is 1 in every BufferBlock. Here it is cleared, and the read must still succeed.
  b[8] = 0;
  Reply r = In(*cd, b);
  ASSERT_TRUE(r.Good());
  EXPECT_TRUE(r.HasSignature());
  // The little-endian length word at bytes 0-1 gives the 32-byte size of the challenge.
  EXPECT_EQ(r.data[0] | r.data[1] << 8, 32);
}

// A bridge with firmware 0x0608 uses the legacy cipher, and its handshake travels in clear.
class LegacyTest : public EmulatorTest {
 protected:
  // The base options, including the 30 ms re-enumeration, are kept and only the firmware is set to
  // 0x0608. SetUp reads this value to set g_legacy, so Encrypt and Decrypt switch to LegacyEcb.
  emu::DiskState Fresh() override {
    emu::DiskState s = EmulatorTest::Fresh();
    s.firmwareVersion = 0x0608;
    return s;
  }
};

TEST_F(LegacyTest, PayloadsUseAesEcbWithTheLegacyKey) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // InDec now deciphers with AES-256-ECB under the legacy key, and the signature must still
  // appear.
  Reply psn = InDec(*cd, BufferBlock(0x3C, 0x03, 0x01));
  EXPECT_TRUE(psn.HasSignature());
  // Login goes through OutEnc, so the legacy cipher is used on the way out as well.
  EXPECT_TRUE(Login(*cd, deploy::Get().factoryPassword).Good());
  // A challenge must be handed out before the handshake, but its value is not needed. The flag
  // payload is sent with Out, in clear, with no key at all.
  ReadChallenge(*cd);
  Bytes clear = Payload(Field(deploy::Get().platformFlagText, 19), 65);
  EXPECT_TRUE(Out(*cd, BufferBlock(0x3B, 0x07, 0x01), clear).Good());
}

}  // namespace
}  // namespace hostside
