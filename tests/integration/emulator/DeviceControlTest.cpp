// The unit table, configuration areas, resets, ROM boot, product flag, data-key generation, LED and
// the simple reads, driven through the Emu platform backend.
#include <filesystem>

#include "HostSide.h"

namespace hostside {
namespace {

// Each test gets a fresh CD-ROM unit handle; NoData replaces it after commands that make the units
// go away.
class DeviceControlTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    cd_ = OpenUnit(emu::kUnitCdRom);
  }
  // A unit table payload: the units' sector counts and attributes, starts as given, the checksum.
  static Bytes Table(const std::vector<std::array<uint32_t, 3>>& units, int checksumDelta = 0) {
    // The first 508 bytes are zeroed and the last four are kept as Payload left them.
    Bytes p = Payload({});
    std::fill(p.begin(), p.begin() + 508, 0);
    // Each unit has a 28-byte record from offset 8: start, sector count, then the third value, so
    // unit 1 starts at offset 36.
    PutBe32(p.data(), 176);
    PutBe32(p.data() + 4, static_cast<uint32_t>(units.size()));
    for (size_t i = 0; i < units.size(); ++i) {
      PutBe32(p.data() + 8 + 28 * i, units[i][0]);
      PutBe32(p.data() + 12 + 28 * i, units[i][1]);
      PutBe32(p.data() + 16 + 28 * i, units[i][2]);
    }
    // The checksum is the byte sum of the first 32 bytes, stored little-endian at 504; a nonzero
    // checksumDelta makes it wrong on purpose.
    uint32_t sum = 0;
    for (size_t i = 0; i < 32; ++i) sum += p[i];
    PutLe32(p.data() + 504, sum + static_cast<uint32_t>(checksumDelta));
    return p;
  }
  Reply Nvram(bool write, uint8_t a, uint8_t b, uint16_t length, Bytes data = {}) {
    // The area is picked by a and b; the length is big-endian in bytes 7 and 8, and byte 10 is
    // 0x07 to write or 0x08 to read.
    const uint8_t cdb[16] = {static_cast<uint8_t>(write ? 0x3B : 0x3C), 0x10, a, b, 0, 0, 0,
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0xE0,
                             static_cast<uint8_t>(write ? 0x07 : 0x08), 0x4F};
    return Send(*cd_, cdb, 16, write ? plat::kDataOut : plat::kDataIn, std::move(data), length);
  }
  uint8_t FirmwareState() {
    const uint8_t cdb[12] = {0x3C, 0x10, 0, 0, 0, 0, 0, 0, 0x80};
    // The state is the low three bits of byte 66 of a 128-byte read.
    return Send(*cd_, cdb, 12, plat::kDataIn, {}, 128).data[66] & 7;
  }
  // Sends a block without data and waits until the units are back.
  Reply NoData(const std::vector<uint8_t>& cdb) {
    // The handle is opened again after the host is idle, because the old one belongs to units that
    // went away.
    Reply r = Send(*cd_, cdb.data(), static_cast<uint8_t>(cdb.size()), plat::kNoData);
    EXPECT_TRUE(host_->WaitIdle());
    cd_ = OpenUnit(emu::kUnitCdRom);
    return r;
  }
  std::vector<uint8_t> SignedFunctionBlock(uint8_t sub, size_t length) {
    std::vector<uint8_t> b(length, 0);
    b[0] = 0x3B;
    b[1] = 0x10;
    // The signature goes little-endian into bytes 2 to 5; flipping any bit there gets the block
    // refused.
    PutLe32(b.data() + 2, deploy::Get().payloadSignature);
    b[9] = 0xE0;
    b[10] = sub;
    b[11] = 0x4F;
    return b;
  }
  std::unique_ptr<plat::Device> cd_;
};

TEST_F(DeviceControlTest, UnitTableReadsWithItsChecksumAndIsRewrittenEndToEnd) {
  Reply t = InDec(*cd_, BufferBlock(0x3C, 0x04, 0x02));
  ASSERT_TRUE(t.HasSignature());
  EXPECT_EQ(Be32(t.data.data()), 176u);
  // The factory table has three units, and the CD-ROM's sector count is at offset 12.
  ASSERT_EQ(Be32(t.data.data() + 4), 3u);
  const uint32_t cdSectors = Be32(t.data.data() + 12);
  EXPECT_EQ(Be32(t.data.data() + 16), 1u);
  // Offset 36 is the start of unit 1.
  EXPECT_EQ(Be32(t.data.data() + 8 + 28 + 0), cdSectors) << "LUN 1 starts where LUN 0 ends";
  uint32_t sum = 0;
  for (size_t i = 0; i < 32; ++i) sum += t.data[i];
  EXPECT_EQ(Le32(t.data.data() + 504), sum);

  const Block write = BufferBlock(0x3B, 0x03, 0x02);
  // Checksum off by one: refused with invalid field in parameter list.
  EXPECT_EQ(OutEnc(*cd_, write, Table({{5, cdSectors, 1}, {7, 4096, 2}, {9, 8192, 4}}, 1)).Sense(), 0x052600u);
  // 0xFFFFFFF0 sectors cannot fit on the medium, so the table is refused.
  EXPECT_EQ(OutEnc(*cd_, write, Table({{0, cdSectors, 1}, {0, 0xFFFFFFF0u, 2}})).Sense(), 0x052600u)
      << "larger than the medium";
  // The starts 5, 7 and 9 are ignored: each unit starts where the one before it ends, as the next
  // checks show.
  ASSERT_TRUE(OutEnc(*cd_, write, Table({{5, cdSectors, 1}, {7, 4096, 2}, {9, 8192, 4}})).Good());
  const auto luns = disk_->State().luns;
  EXPECT_EQ(luns[1].start, cdSectors);
  EXPECT_EQ(luns[2].start, cdSectors + 4096);
  // 4096 sectors of 512 bytes give a 2 MiB image file.
  EXPECT_EQ(std::filesystem::file_size(disk_->Folder() / "lun1.img"), 4096u * 512);

  auto pub = OpenUnit(emu::kUnitPublic);
  const uint8_t capacity[12] = {0x25};
  // READ CAPACITY (0x25) reports the last block address, so 4096 sectors read as 4095.
  EXPECT_EQ(Be32(Send(*pub, capacity, 12, plat::kDataIn, {}, 8).data.data()), 4095u);
  EXPECT_EQ(InDec(*pub, BufferBlock(0x3C, 0x05, 0x02)).data[0], 1) << "unit number of the addressed unit";
  EXPECT_EQ(InDec(*cd_, BufferBlock(0x3C, 0x05, 0x02)).data[0], 0);

  Reply visibility = InDec(*cd_, BufferBlock(0x3C, 0x07, 0x02));
  EXPECT_EQ(visibility.data[0], 1);
  EXPECT_EQ(visibility.data[1], 1);
  EXPECT_EQ(visibility.data[2], 0) << "the closed secure unit is not visible";

  Bytes modes(84);
  // Values 3 to 86, so a copy that drops or shifts bytes would show.
  for (size_t i = 0; i < modes.size(); ++i) modes[i] = static_cast<uint8_t>(i + 3);
  ASSERT_TRUE(OutEnc(*cd_, BufferBlock(0x3B, 0x06, 0x02), Payload(modes, 84)).Good());
  EXPECT_TRUE(std::equal(modes.begin(), modes.end(), disk_->State().encryptionModes.begin()));

  EXPECT_EQ(Le32(InDec(*cd_, BufferBlock(0x3C, 0x01, 0x02)).data.data()), disk_->State().mediumSectors);
  // The largest partition the medium allows: all of it but the CD-ROM unit, which the factory
  // table's data units (256 MiB and 1 GiB) do not reach.
  EXPECT_EQ(Le32(InDec(*cd_, BufferBlock(0x3C, 0x02, 0x02)).data.data()), 2883584u - 131072u);
}

TEST_F(DeviceControlTest, NvramAndMediaConfigurationAreasAndPortIds) {
  Bytes data(100);
  // The pattern i ^ 0x5A makes a misplaced byte show in the read-back.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
  ASSERT_TRUE(Nvram(true, 2, 3, 100, data).Good());
  EXPECT_EQ(Nvram(false, 2, 3, 100).data, data);
  EXPECT_EQ(Nvram(false, 2, 4, 16).data, Bytes(16, 0)) << "another area";
  // 50 bytes against a declared length of 100 give a parameter list length error (05/1A/00).
  EXPECT_EQ(Nvram(true, 2, 3, 100, Bytes(50)).Sense(), 0x051A00u);
  // A read of length zero is refused as an invalid field in the command block.
  EXPECT_EQ(Nvram(false, 2, 3, 0).Sense(), 0x052400u);
  // The areas are bounded: a client cannot make the state grow without end.
  size_t areas = disk_->State().nvram.size();
  // New areas under 9 are added until the total reaches 64; the limit is on area count, not bytes.
  for (uint8_t b = 100; areas < 64; ++b, ++areas) ASSERT_TRUE(Nvram(true, 9, b, 1, {1}).Good());
  EXPECT_EQ(Nvram(true, 9, 1, 1, {1}).Sense(), 0x052400u);
  EXPECT_TRUE(Nvram(true, 2, 3, 1, {1}).Good()) << "an existing area can still be written";

  // The family-4 port id is an NVRAM read of area 1,0; bytes 123-126.
  const uint8_t port4[12] = {0x3C, 0x10, 0x01, 0, 0, 0, 0, 0, 0x80, 0xE0, 0x08, 0x4F};
  Reply p4 = Send(*cd_, port4, 12, plat::kDataIn, {}, 128);
  ASSERT_TRUE(p4.Good());
  EXPECT_EQ(Le32(p4.data.data() + 123), disk_->State().portId);
  // Port query in the family-2 form; only its success is checked.
  const uint8_t port2[12] = {0x3C, 0x01, 0, 0, 0xFF, 0, 0, 0, 0x80};
  EXPECT_TRUE(Send(*cd_, port2, 12, plat::kDataIn, {}, 128).Good());
  // Differs from the port query only in bytes 7 and 8; the first two answer bytes are the product
  // ID, little-endian.
  const uint8_t identity[12] = {0x3C, 0x01, 0, 0, 0xFF, 0, 0, 0x01};
  Reply id = Send(*cd_, identity, 12, plat::kDataIn, {}, 128);
  ASSERT_TRUE(id.Good());
  EXPECT_EQ(id.data[0] | id.data[1] << 8, deploy::Get().productIds.at(64).front());

  // Area 5, 512 bytes, subcode 0x06; a fresh medium reads all zeros.
  const uint8_t media[16] = {0x3C, 0x10, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0xE0, 0x06, 0x4F};
  Reply m = Send(*cd_, media, 16, plat::kDataIn, {}, 512);
  ASSERT_TRUE(m.Good());
  EXPECT_EQ(m.data, Bytes(512, 0));
}

TEST_F(DeviceControlTest, ResetsReEnumerateAndForgetTheSession) {
  ASSERT_TRUE(Login(*cd_, deploy::Get().factoryPassword).Good());
  EventLog events(Backend());
  // This reset needs byte 3 set to 1; afterwards the session is gone and the four events are the
  // units going and coming back.
  ASSERT_TRUE(OutEnc(*cd_, [] { Block b = BufferBlock(0x3B, 0x02, 0x04); b[3] = 1; return b; }(), Payload({})).Good());
  ASSERT_TRUE(host_->WaitIdle());
  EXPECT_EQ(events.Take().size(), 4u);
  EXPECT_FALSE(disk_->SessionState().loggedIn[0]);
  // Reopened by hand, since this reset did not go through NoData.
  cd_ = OpenUnit(emu::kUnitCdRom);
  EXPECT_EQ(OutEnc(*cd_, BufferBlock(0x3B, 0x02, 0x04), Payload({})).Sense(), 0x052400u) << "byte 3 must be 1";

  EXPECT_TRUE(NoData(SignedFunctionBlock(0x02, 16)).Good()) << "hardware reset";
  EXPECT_EQ(events.Take().size(), 4u);
  auto wrong = SignedFunctionBlock(0x02, 16);
  wrong[2] ^= 1;
  // Bit 0 of the first signature byte flipped: refused.
  EXPECT_EQ(NoData(wrong).Sense(), 0x052400u);
}

TEST_F(DeviceControlTest, ForcedRomBootOnlyFromAnEligibleFirmwareState) {
  // The firmware runs in state 1 at start, which allows a forced ROM boot.
  ASSERT_EQ(FirmwareState(), 1);
  EXPECT_TRUE(NoData(SignedFunctionBlock(0x00, 12)).Good());
  EXPECT_EQ(FirmwareState(), disk_->State().romFirmwareState);
  // Refused with command sequence error (05/2C/00) while already in the ROM state.
  EXPECT_EQ(NoData(SignedFunctionBlock(0x00, 12)).Sense(), 0x052C00u) << "state 0 is not eligible";
  EXPECT_TRUE(NoData(SignedFunctionBlock(0x02, 16)).Good());
  EXPECT_EQ(FirmwareState(), 1) << "a hardware reset boots the firmware again";
}

TEST_F(DeviceControlTest, ProductFlagDataKeyLedAndStatusReads) {
  Bytes flag = Payload({1});
  // Accepted only in clear; the enciphered form of the same command is refused.
  ASSERT_TRUE(Out(*cd_, BufferBlock(0x3B, 0x04, 0x04), flag).Good()) << "sent in clear";
  EXPECT_EQ(disk_->State().productFlag, 1);
  EXPECT_EQ(OutEnc(*cd_, BufferBlock(0x3B, 0x04, 0x04), Payload({0})).Sense(), 0x052600u);

  Block dataKey = BufferBlock(0x3B, 0x2E, 0x02);
  dataKey[8] = 0;
  // Bytes 8 and 12 mark this form; without them the block is refused with invalid field in the
  // command block.
  dataKey[12] = 2;
  Bytes value(512, 0x77);
  // The key value is the little-endian word at offset 32; a value of zero is refused and leaves
  // the generation as it was.
  PutLe32(value.data() + 32, 0x1234);
  const uint32_t generation = disk_->State().dekGeneration;
  ASSERT_TRUE(Out(*cd_, dataKey, value).Good());
  EXPECT_EQ(disk_->State().dekGeneration, generation + 1);
  EXPECT_EQ(disk_->State().dataKeyValue, 0x1234u);
  PutLe32(value.data() + 32, 0);
  EXPECT_EQ(Out(*cd_, dataKey, value).Sense(), 0x052600u);
  EXPECT_EQ(Out(*cd_, BufferBlock(0x3B, 0x2E, 0x02), value).Sense(), 0x052400u);

  ASSERT_TRUE(OutEnc(*cd_, BufferBlock(0x3B, 0x01, 0x04), Payload({0x21})).Good());
  EXPECT_EQ(disk_->SessionState().led, 0x21);

  const uint32_t before = Le32(InDec(*cd_, BufferBlock(0x3C, 0x03, 0x04)).data.data());
  // The emulated clock moves by 90 seconds, so the counter must grow by at least that much.
  Advance(std::chrono::seconds(90));
  EXPECT_GE(Le32(InDec(*cd_, BufferBlock(0x3C, 0x03, 0x04)).data.data()), before + 90);

  // The error-status read reports the previous command's sense key.
  EXPECT_FALSE(Login(*cd_, "bad").Good());
  // Data protect (key 7) from the failed login; the status read that follows itself succeeds, so
  // the next one reports 0.
  EXPECT_EQ(InDec(*cd_, BufferBlock(0x3C, 0x05, 0x05)).data[0], 0x07);
  EXPECT_EQ(InDec(*cd_, BufferBlock(0x3C, 0x05, 0x05)).data[0], 0x00);
}

}  // namespace
}  // namespace hostside
