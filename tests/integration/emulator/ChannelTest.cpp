// The transparent channel: the bridge relays every module command, framed and enciphered as the
// host's fingerprint layer sends it, and hands back the module's answers.
#include "HostSide.h"

namespace hostside {
namespace {

// Each test gets a fresh CD-ROM unit handle; the helpers below build the blocks of the transparent
// channel and send them through it.
class ChannelTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    // Opened only after the base setup has run, so every helper can use cd_ from the first line of
    // a test.
    cd_ = OpenUnit(emu::kUnitCdRom);
  }
  bool Probe() {
    // Bit 0x08 of the first decrypted byte reports whether the channel is there; the first test
    // expects it set before the switch is ever used.
    Reply r = InDec(*cd_, BufferBlock(0x3C, 0x06, 0x05));
    EXPECT_TRUE(r.Good());
    return (r.data[0] & 0x08) != 0;
  }
  // The software-state switch of the fingerprint layer: byte 13 = 0, no signature.
  Reply SoftwareState(bool enable) {
    Block b = BufferBlock(0x3B, 0x03, 0x05);
    b[8] = 0;
    Bytes p(512, 0);
    // Enable sends AA 55 in the first two bytes and disable sends 55 AA; the other 510 bytes stay
    // zero.
    p[0] = enable ? 0xAA : 0x55;
    p[1] = enable ? 0x55 : 0xAA;
    return OutEnc(*cd_, b, p);
  }
  Reply Write(const Bytes& packet, uint16_t responseLength) {
    // The packet plus its 4-byte header is rounded up to 512, 1024 or 1536 bytes; a 9-byte packet
    // needs 13 bytes and goes in 512.
    const size_t transfer = packet.size() + 4 <= 512 ? 512 : packet.size() + 4 <= 1024 ? 1024 : 1536;
    Block b = BufferBlock(0x3B, 0x02, 0x05);
    // The block count minus one: 512 gives 0, 1024 gives 1, 1536 gives 2.
    b[3] = static_cast<uint8_t>(transfer / 512 - 1);
    b[8] = 0;
    b[13] = 1;
    Bytes block(transfer, 0);
    // Header: the packet length, then the answer length the module is to produce, both big-endian.
    block[0] = static_cast<uint8_t>(packet.size() >> 8);
    block[1] = static_cast<uint8_t>(packet.size());
    block[2] = static_cast<uint8_t>(responseLength >> 8);
    block[3] = static_cast<uint8_t>(responseLength);
    std::copy(packet.begin(), packet.end(), block.begin() + 4);
    // The whole block, header included, is enciphered here, so it goes out through plain Out and
    // not OutEnc.
    Encrypt(block);
    return Out(*cd_, b, block);
  }
  Reply ReadOnce() {
    // Same block shape as the write, with subcode 0x01; the answer is taken in clear.
    Block b = BufferBlock(0x3C, 0x01, 0x05);
    b[8] = 0;
    b[13] = 1;
    return In(*cd_, b);
  }
  static bool NoAnswer(const Bytes& block) {
    // 00 D0 00 01 in the first four bytes means the module has nothing to hand back yet.
    return block[0] == 0x00 && block[1] == 0xD0 && block[2] == 0x00 && block[3] == 0x01;
  }
  // Polls until the module answers; the block as it came (the fingerprint layer reads it in clear).
  Bytes Read() {
    // Up to 400 polls 5 ms apart, so roughly two seconds of sleeping before giving up.
    for (int i = 0; i < 400; ++i) {
      Reply r = ReadOnce();
      EXPECT_TRUE(r.Good());
      // A failed read ends the poll at once with an empty result.
      if (!r.Good()) return {};
      if (!NoAnswer(r.data)) return r.data;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the module never answered";
    // After a timeout, 512 zero bytes keep the callers' fixed indexes inside the block.
    return Bytes(512, 0);
  }
  // One exchange; the answer's first `responseLength` bytes after checking echo and CRC.
  Bytes Exchange(uint8_t cmd, uint16_t lengthWord, const Bytes& params, uint16_t responseLength) {
    EXPECT_TRUE(Write(Packet(cmd, lengthWord, params), responseLength).Good()) << "command " << int(cmd);
    Bytes a = Read();
    // Byte 3 of every answer echoes the command.
    EXPECT_EQ(a[3], cmd);
    // The CRC covers all but the last two bytes and sits big-endian at the end; for a 9-byte
    // answer it covers bytes 0 to 6 and sits in bytes 7 and 8.
    EXPECT_EQ(Crc16(a.data(), responseLength - 2u), a[responseLength - 2] << 8 | a[responseLength - 1])
        << "command " << int(cmd);
    a.resize(responseLength);
    return a;
  }
  std::unique_ptr<plat::Device> cd_;
};

TEST_F(ChannelTest, ProbeAndSwitchOpenTheChannel) {
  EXPECT_TRUE(Probe());
  // Probing alone does not connect the module; only the switch does.
  EXPECT_FALSE(disk_->Module().Inspect().connected);
  ASSERT_TRUE(SoftwareState(true).Good());
  EXPECT_TRUE(disk_->Module().Inspect().connected);
  // Nothing asked: the no-answer marker.
  EXPECT_TRUE(NoAnswer(ReadOnce().data));
  ASSERT_TRUE(SoftwareState(false).Good());
  EXPECT_FALSE(disk_->Module().Inspect().connected);

  // The library's connect form: byte 13 = 1, payload signed.
  Block connect = BufferBlock(0x3B, 0x03, 0x05);
  connect[8] = 0;
  connect[13] = 1;
  ASSERT_TRUE(OutEnc(*cd_, connect, Payload({0xAA, 0x55}, 508)).Good());
  EXPECT_TRUE(disk_->Module().Inspect().connected);
  // A payload other than AA 55 is refused with illegal request, invalid field in parameter list
  // (05/26/00).
  EXPECT_EQ(OutEnc(*cd_, connect, Payload({0x12, 0x34}, 508)).Sense(), 0x052600u);
}

TEST_F(ChannelTest, EveryModuleCommandMakesOneExchange) {
  ASSERT_TRUE(SoftwareState(true).Good());
  // The same PIN parameters are used to verify first and again by command 0x04 in the table.
  const Bytes pinParams = PinParams(deploy::Get().factoryPassword);

  // Verify the PIN first: the module changes nothing for an unauthenticated host.
  Bytes a = Exchange(0x03, 0, pinParams, 9);
  // Byte 5 of an answer is its status; 0 is success.
  EXPECT_EQ(a[5], 0) << "factory PIN accepted";

  // Enrolment reports progress until it completes with the slot number.
  ASSERT_TRUE(Write(Packet(0x05, 0, {}), 10).Good());
  int progress = 0;
  for (;;) {
    Bytes r = Read();
    ASSERT_EQ(r[3], 0x05);
    if (r[5] == 0) {
      EXPECT_EQ(r[6], 1) << "first free slot";
      break;
    }
    ASSERT_EQ(r[5], 2);
    ++progress;
    // Caps the loop so a module stuck in progress fails instead of hanging.
    ASSERT_LT(progress, 50);
  }
  EXPECT_GE(progress, 1);

  // lengthWord is handed to Packet and response is the answer length the write asks for and
  // Exchange checks.
  struct Step {
    uint8_t cmd;
    uint16_t lengthWord;
    Bytes params;
    uint16_t response;
    int status;  // -1: not checked
  };
  // Bytes 0 to 2 are 1, 0x01, 5, then "Thumb" at offset 3, zero-padded to 33 bytes.
  Bytes rename{1, 0x01, 5};
  rename.resize(33, 0);
  std::memcpy(rename.data() + 3, "Thumb", 5);
  // Written by 0x0E and compared with the answer of 0x0F later in the table, so 0x0E must stay
  // first.
  Bytes fpId(64, 0x5A);
  // 1011 bytes plus one trailing zero give 1012 parameter bytes for command 0x13.
  const Bytes update(1011, 0xC3);
  // Run in this order; slot 1 must still hold the enrolled print when 0x06 and 0x08 run, and slot
  // 0 is expected empty after the last steps.
  const Step steps[] = {
      {0x01, 0, {}, 21, 0},          {0x02, 0, {}, 9, -1},           {0x06, 9, {}, 74, 0},
      {0x07, 9, {}, 10, 0},          {0x08, 0, {}, 265, 0},          {0x09, 41, rename, 9, 0},
      {0x0B, 10, {0, 0}, 73, -1},    {0x0D, 9, {}, 8, -1},           {0x0E, 72, fpId, 9, 0},
      {0x0F, 9, {}, 73, 0},          {0x0A, 10, {1, 0}, 9, 0},       {0x04, 26, pinParams, 9, 0},
      {0x10, 9, {}, 9, -1},          {0x11, 9, {}, 10, -1},          {0x12, 14, {1, 0, 0, 0x10, 0, 0}, 9, -1},
      {0x13, 1020, Concat({update, {0}}), 9, -1},
      {0x15, 9, {}, 9, 0},           {0x16, 9, {}, 9, 0},            {0x17, 9, {}, 9, 0},
      {0x18, 9, {}, 9, -1},          {0x19, 9, {}, 9, -1},           {0x1B, 9, {}, 9, 0},
      {0x1C, 9, {}, 9, 0},           {0x1D, 9, {}, 9, 0},            {0x1E, 9, {}, 9, 0},
      {0x0C, 0, {}, 9, 0},           {0x14, 9, {}, 9, -1},
  };
  for (const Step& s : steps) {
    const Bytes r = Exchange(s.cmd, s.lengthWord, s.params, s.response);
    if (s.status >= 0) {
      EXPECT_EQ(r[5], s.status) << "command 0x" << std::hex << int(s.cmd);
    }
    if (s.cmd == 0x06) {
      EXPECT_EQ(r[6], 1) << "the enrolled slot matches";
    }
    if (s.cmd == 0x08) {
      // Byte 37 of the 0x08 answer is the occupancy flag the test reads for slot 1.
      EXPECT_EQ(r[6 + 31], 1) << "slot 1 holds a fingerprint";
    }
    if (s.cmd == 0x0F) {
      EXPECT_TRUE(std::equal(fpId.begin(), fpId.end(), r.begin() + 6));
    }
  }
  const auto view = disk_->Module().Inspect();
  EXPECT_FALSE(view.slots[0].occupied) << "formatted";
}

TEST_F(ChannelTest, ModuleStatePersistsInTheStateFolder) {
  ASSERT_TRUE(SoftwareState(true).Good());
  ASSERT_EQ(Exchange(0x03, 0, PinParams(deploy::Get().factoryPassword), 9)[5], 0);
  Bytes fpId(64, 0x42);
  // Writes a module ID of 64 bytes of 0x42, which the second host must see.
  ASSERT_EQ(Exchange(0x0E, 72, fpId, 9)[5], 0);
  EXPECT_TRUE(std::filesystem::exists(disk_->Folder() / "module.bin"));

  // A second host on the same folder sees the module as it was left.
  cd_.reset();
  plat::Install(nullptr);
  host_.reset();
  disk_.reset();
  emu::Host second;
  std::string error;
  // AddDisk returns 0 on failure and fills error; otherwise the disk number used below.
  const uint32_t n = second.AddDisk(dir_ / "disk1", nullptr, error);
  ASSERT_NE(n, 0u) << error;
  // The first ID byte is the 0x42 written before the first host was torn down.
  EXPECT_EQ(second.DiskByNumber(n)->Module().Inspect().moduleId[0], 0x42);
}

}  // namespace
}  // namespace hostside
