// The packet frame and the channel: CRC, the transparent write block, the polled read, the
// readiness probe and the software-state switch.
#include "ScriptedModule.h"

namespace fptest {
namespace {

TEST(CrcTest, KnownValues) {
  const std::string digits = "123456789";
  // Empty input gives 0; Crc is a separate bitwise oracle, compared below.
  EXPECT_EQ(Check_CRC(reinterpret_cast<const unsigned char*>(digits.data()), 9), 0x31C3);
  const uint8_t status[] = {0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(Check_CRC(status, 7), 0x82AE);
  EXPECT_EQ(Check_CRC(status, 0), 0x0000);
  // Agrees with the bitwise oracle over every length of a pseudo-random buffer.
  Bytes data(300);
  // Bytes i × 37 + 11, truncated to 8 bits; lengths 0, 7, 14 up to 294 are compared.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t n = 0; n <= data.size(); n += 7)
    EXPECT_EQ(Check_CRC(data.data(), static_cast<unsigned>(n)), Crc(data.data(), n)) << n;
}

using ChannelTest = FpTest;

TEST_F(ChannelTest, StatusRequestBlock) {
  ASSERT_EQ(Get_Module_Status_Req(E), 0u);
  ASSERT_EQ(module->seen.size(), 1u);
  const Seen& w = module->seen[0];
  const std::array<uint8_t, 16> cdb{0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};
  EXPECT_EQ(w.cdb, cdb);
  EXPECT_EQ(w.direction, plat::kDataOut);
  ASSERT_EQ(w.length, 512u);
  // A 4-byte header, the 7 packet bytes, then their CRC with the high byte first; 0x82AE equals
  // Check_CRC(status, 7) above.
  const Bytes head{0x00, 0x09, 0x00, 0x15, 0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x82, 0xAE};
  EXPECT_EQ(Bytes(w.clear.begin(), w.clear.begin() + 13), head);
  EXPECT_TRUE(std::all_of(w.clear.begin() + 13, w.clear.end(), [](uint8_t b) { return b == 0; }))
      << "zero to the end of the transfer, no payload signature";
}

TEST_F(ChannelTest, NineByteRequestWithNineByteAnswer) {
  ResponsePacket rp{};
  module->Queue(Answer(0x02, 0, 9, {1}));
  ASSERT_EQ(Get_Permission_State(E, &rp), 0u);
  const Seen w = module->Writes().at(0);
  const Bytes head{0x00, 0x09, 0x00, 0x09, 0x55, 0xAA, 0x00, 0x02};
  EXPECT_EQ(Bytes(w.clear.begin(), w.clear.begin() + 8), head);
  // The CRC covers the 7 packet bytes after the 4-byte header and is stored right after them.
  const uint16_t crc = Crc(w.clear.data() + 4, 7);
  EXPECT_EQ(w.clear[11], crc >> 8);
  EXPECT_EQ(w.clear[12], crc & 0xFF);
}

// The transfer grows with the packet so that header and packet always fit.
TEST_F(ChannelTest, TransferSizeFollowsPacketLength) {
  struct Case {
    unsigned packet;
    uint32_t transfer;
  };
  // The header takes 4 bytes, so 508 + 4 fits in one 512-byte block and 509 needs two. cdb[3]
  // holds the block count minus one, and 1532 is the largest packet that fits.
  for (const Case c : {Case{9, 512}, Case{508, 512}, Case{509, 1024}, Case{1020, 1024}, Case{1021, 1536},
                       Case{1532, 1536}}) {
    module->seen.clear();
    Bytes packet(c.packet, 0x5A);
    ASSERT_EQ(TransparentWrite(E, packet.data(), c.packet, 0x0102), 0u) << c.packet;
    ASSERT_EQ(module->seen.size(), 1u);
    const Seen& w = module->seen[0];
    EXPECT_EQ(w.length, c.transfer) << c.packet;
    EXPECT_EQ(w.cdb[3], c.transfer / 512 - 1) << c.packet;
    EXPECT_EQ(w.Packet(), packet) << c.packet;
    EXPECT_EQ(w.AnnouncedAnswer(), 0x0102u);
  }
}

TEST_F(ChannelTest, WriteRefusals) {
  Bytes packet(1533, 0x5A);
  // Packets too large, a null packet and bad letters are refused with 12.
  EXPECT_EQ(TransparentWrite(E, packet.data(), 1533, 9), 12u) << "does not fit the largest transfer";
  EXPECT_EQ(TransparentWrite(E, nullptr, 9, 9), 12u);
  EXPECT_EQ(TransparentWrite('1', packet.data(), 9, 9), 12u);
  EXPECT_EQ(TransparentWrite(0, packet.data(), 9, 9), 12u);
  FPModuleState = 0;
  // With FPModuleState at 0, write and read both return 2009; after UnInit they return 14. No
  // transfer reaches the module in any of these cases.
  EXPECT_EQ(TransparentWrite(E, packet.data(), 9, 9), 2009u);
  uint8_t block[512];
  EXPECT_EQ(TransparentRead(E, block), 2009u);
  FPModuleState = 1;
  UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(TransparentWrite(E, packet.data(), 9, 9), 14u);
  EXPECT_EQ(TransparentRead(E, block), 14u);
  EXPECT_TRUE(module->seen.empty());
  EXPECT_NE(Log().find("TransparentWrite---"), std::string::npos);
}

// The legacy cipher cannot key a block beyond 512 bytes: such a transfer is refused unsent.
TEST_F(ChannelTest, LegacyCipherTakesOnlySingleBlocks) {
  SetEncryMode(1);
  Bytes packet(600, 1);
  // Refused with 11 before anything is sent; a 9-byte packet still goes out.
  EXPECT_EQ(TransparentWrite(E, packet.data(), 600, 9), 11u);
  EXPECT_TRUE(module->seen.empty());
  EXPECT_EQ(TransparentWrite(E, packet.data(), 9, 9), 0u);
  EXPECT_EQ(module->seen.size(), 1u);
}

TEST_F(ChannelTest, ReadPollsUntilTheMarkerStops) {
  module->QueueMarker(3);
  module->Queue({0x12, 0x34, 0x56, 0x78});
  uint8_t block[512];
  ASSERT_EQ(TransparentRead(E, block), 0u);
  EXPECT_EQ(block[0], 0x12);
  EXPECT_EQ(module->Count(&Seen::IsTransparentRead), 4u);
  // Three markers and then the data make four reads. The first pause is 50 ms and each repeat
  // waits 100 ms.
  EXPECT_EQ(time.PausesMs(), (std::vector<unsigned>{50, 100, 100, 100}));
  const std::array<uint8_t, 16> cdb{0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};
  EXPECT_EQ(module->seen[0].cdb, cdb);
}

TEST_F(ChannelTest, ThirtyMarkersTimeOut) {
  uint8_t block[512];
  // With nothing queued, the 30th marker ends the poll with 2, after 50 + 30 × 100 ms.
  EXPECT_EQ(TransparentRead(E, block), 2u);
  EXPECT_EQ(module->Count(&Seen::IsTransparentRead), 30u);
  EXPECT_EQ(time.ElapsedMs(), std::chrono::milliseconds(50 + 30 * 100));
  EXPECT_NE(Log().find("TransparentRead---"), std::string::npos);
}

TEST_F(ChannelTest, ReadFailureIsReturnedUnchanged) {
  module->refused.insert({0x3C, 0x01, 0x05});
  uint8_t block[512];
  std::memset(block, 0xEE, sizeof block);
  // Code 1 comes back from the transfer, and the block is left untouched.
  EXPECT_EQ(TransparentRead(E, block), 1u);
  EXPECT_EQ(block[0], 0xEE);
  EXPECT_EQ(module->Count(&Seen::IsTransparentRead), 1u) << "a failed transfer is not polled again";
}

TEST_F(ChannelTest, ProbeReadsBitThree) {
  unsigned char state = 7;
  module->ready = false;
  ASSERT_EQ(GetFPModuleStatusByLetterA_ArdenoAPI(E, &state), 0u);
  // Not ready gives 0 in both the out-value and FPModuleState; ready gives 1 in both.
  EXPECT_EQ(state, 0);
  EXPECT_EQ(FPModuleState.load(), 0);
  module->ready = true;
  ASSERT_EQ(GetFPModuleStatusByLetterA_ArdenoAPI(E, &state), 0u);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(FPModuleState.load(), 1);
  const std::array<uint8_t, 16> cdb{0x3C, 0x06, 0x05, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
  EXPECT_EQ(module->seen.back().cdb, cdb);

  module->refused.insert({0x3C, 0x06, 0x05});
  // A refused probe gives 5; a bad letter or a null out-pointer gives 12.
  EXPECT_EQ(GetFPModuleStatusByLetterA_ArdenoAPI(E, &state), 5u);
  EXPECT_EQ(GetFPModuleStatusByLetterA_ArdenoAPI('?', &state), 12u);
  EXPECT_EQ(GetFPModuleStatusByLetterA_ArdenoAPI(E, nullptr), 12u);
}

TEST_F(ChannelTest, SwitchOnProbesThenHandsOver) {
  module->ready = true;
  int attempts = -1;
  // The first probe already reports ready, so attempts is 0, followed by one switch block starting
  // AA 55.
  ASSERT_EQ(SoftWareStateCMD(E, 1, &attempts), 0u);
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(FPModuleState.load(), 1);
  ASSERT_EQ(module->seen.size(), 2u);
  EXPECT_TRUE(module->seen[0].IsProbe());
  const Seen& sw = module->seen[1];
  const std::array<uint8_t, 16> cdb{0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0};
  EXPECT_EQ(sw.cdb, cdb);
  ASSERT_EQ(sw.length, 512u);
  EXPECT_EQ(sw.clear[0], 0xAA);
  EXPECT_EQ(sw.clear[1], 0x55);
  EXPECT_TRUE(std::all_of(sw.clear.begin() + 2, sw.clear.end(), [](uint8_t b) { return b == 0; }))
      << "no payload signature";
}

// Probes that fail or report "not ready" are repeated 100 ms apart; the count is of the probes
// before the one that reported ready.
TEST_F(ChannelTest, SwitchOnCountsProbesBeforeReady) {
  int probes = 0;
  backend->AddDevice("slow", [&](const plat::ScsiRequest& r) {
    if (r.cdb[1] == 0x06) {
      // The first probe fails, the second and third report not ready, and the fourth sets 0x08.
      // That makes 3 probes before the ready one, each followed by a 100 ms pause.
      if (++probes == 1) return plat::scripted::CheckCondition(2, 4, 1);
      Bytes p(512, 0);
      p[0] = probes >= 4 ? 0x08 : 0;
      Xts(p, true);
      std::memcpy(r.data, p.data(), 512);
    }
    return plat::scripted::Good();
  });
  backend->AddDrive('F', plat::kDriveCdRom, "slow");
  int attempts = -1;
  ASSERT_EQ(SoftWareStateCMD('F', 1, &attempts), 0u);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(time.PausesMs(), (std::vector<unsigned>{100, 100, 100}));
  EXPECT_EQ(FPModuleState.load(), 1);
}

TEST_F(ChannelTest, ModuleNeverReady) {
  module->ready = false;
  int attempts = -1;
  // All 10 probes report not ready, so the call returns 2009 and no switch is sent.
  EXPECT_EQ(SoftWareStateCMD(E, 1, &attempts), 2009u) << "not ready is a failure";
  EXPECT_EQ(attempts, 10);
  EXPECT_EQ(module->Count(&Seen::IsProbe), 10u);
  EXPECT_EQ(module->Count(&Seen::IsSwitch), 0u) << "no switch without a ready module";
  EXPECT_EQ(FPModuleState.load(), 0);

  module->refused.insert({0x3C, 0x06, 0x05});
  // When every probe is refused, the code from the last probe, 5, is returned.
  EXPECT_EQ(SoftWareStateCMD(E, 1, &attempts), 5u) << "the last probe's failure";
  EXPECT_EQ(attempts, 10);
}

TEST_F(ChannelTest, SwitchOffClosesTheChannel) {
  int attempts = -1;
  // Switching off sends only the switch block, starting 55 AA, and does not probe. After it, the
  // status request is refused with 2009 without reaching the module.
  ASSERT_EQ(SoftWareStateCMD(E, 0, &attempts), 0u);
  EXPECT_EQ(attempts, -1) << "written only when enabling";
  ASSERT_EQ(module->seen.size(), 1u);
  EXPECT_TRUE(module->seen[0].IsSwitch());
  EXPECT_EQ(module->seen[0].clear[0], 0x55);
  EXPECT_EQ(module->seen[0].clear[1], 0xAA);
  EXPECT_EQ(FPModuleState.load(), 0);
  EXPECT_EQ(Get_Module_Status_Req(E), 2009u);
  EXPECT_EQ(module->seen.size(), 1u);
}

TEST_F(ChannelTest, RefusedSwitch) {
  module->refused.insert({0x3B, 0x03, 0x05});
  int attempts = -1;
  // A refused switch gives 15 and leaves FPModuleState at 0; a bad letter gives 12, and after
  // UnInit the result is 14.
  EXPECT_EQ(SoftWareStateCMD(E, 1, &attempts), 15u);
  EXPECT_EQ(FPModuleState.load(), 0) << "the module was not handed over";
  EXPECT_EQ(SoftWareStateCMD(E, 0, nullptr), 15u);
  EXPECT_EQ(SoftWareStateCMD('#', 1, &attempts), 12u);
  UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(SoftWareStateCMD(E, 1, &attempts), 14u);
}

}  // namespace
}  // namespace fptest
