// The frame as the module sees it: CRC, the write-block header, verdicts, the no-answer marker,
// the channel switch and the block forms the bridge may relay.
#include <random>

#include "ModuleHarness.h"

namespace {

using namespace emutest;
namespace cmd = emu::fpcmd;

// Checks CRC-16/XMODEM: "123456789" gives its standard check value 0x31C3, and empty input gives
// the initial value 0. A parameterless request with length word zero is 7 bytes: 55 AA, command
// word 00 01, zero length word, and the one zero byte that Packet adds when there are no
// parameters. The two CRC bytes 82 AE follow, high byte first.
TEST(Crc16Xmodem, PublishedCheckValueAndStatusRequest) {
  const std::string digits = "123456789";
  EXPECT_EQ(emu::Crc16Xmodem(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x31C3);
  EXPECT_EQ(emu::Crc16Xmodem(nullptr, 0), 0x0000);
  EXPECT_EQ(Packet(cmd::kGetModuleStatus, {}, false), (Bytes{0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x82, 0xAE}));
}

TEST_F(ModuleTest, StatusRequestFromTheWireIsAnswered) {
  const Bytes wire{0x55, 0xAA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x82, 0xAE};
  // The header announces 21 answer bytes, and Exchange checks the CRC over exactly those 21.
  const emu::TransparentBlock answer = Exchange(wire, 21);
  EXPECT_EQ(answer[0], 0x55);
  EXPECT_EQ(answer[1], 0xAA);
  EXPECT_EQ(answer[4], emu::kVerdictOk);
  EXPECT_EQ(answer[5], emu::kStatusOk);
  // Past the announced length, the 512-byte answer block must be zero-filled.
  EXPECT_TRUE(std::all_of(answer.begin() + 21, answer.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ModuleTest, PinPacketsOfTheWireExamples) {
  // Verify_Pin with a six-character PIN: 26 bytes, length word 0, PIN at 7-12, zeros to 23.
  const Bytes verify = Packet(cmd::kVerifyPin, PinParams("318274"), false);
  // Traced: 6 header bytes, then PinParams' PIN length byte and 17-byte PIN field, then 2 CRC
  // bytes, for 26 in all. Byte 6 holds the PIN length, 6.
  ASSERT_EQ(verify.size(), 26u);
  EXPECT_EQ(Bytes(verify.begin(), verify.begin() + 7), (Bytes{0x55, 0xAA, 0x00, 0x03, 0x00, 0x00, 0x06}));
  EXPECT_EQ(std::string(verify.begin() + 7, verify.begin() + 13), "318274");
  EXPECT_TRUE(std::all_of(verify.begin() + 13, verify.begin() + 24, [](uint8_t b) { return b == 0; }));
  // PIN verification is answered in 9 bytes.
  EXPECT_EQ(Exchange(verify, 9)[5], emu::kStatusOk);
  // Change_Pin differs in byte 3, byte 5 (0x1A) and the CRC.
  const Bytes change = Packet(cmd::kChangePin, PinParams("318274"), true);
  ASSERT_EQ(change.size(), 26u);
  // Only bytes 0-23 are compared; bytes 24-25 are the CRC, which changes with the header.
  for (size_t i = 0; i < 24; ++i) {
    if (i != 3 && i != 5) {
      EXPECT_EQ(change[i], verify[i]) << i;
    }
  }
  EXPECT_EQ(change[3], 0x04);
  EXPECT_EQ(change[5], 0x1A);
  EXPECT_EQ(Exchange(change, 9)[5], emu::kStatusOk);
}

TEST_F(ModuleTest, DeleteOfSlotThreeFromTheWire) {
  // The two parameter bytes make 6 + 2 + 2 CRC = 10, which is the 0x0A in byte 5. The slot number
  // 3 is byte 6.
  const Bytes del = Packet(cmd::kDeleteFingerprint, {0x03, 0x00});
  EXPECT_EQ(Bytes(del.begin(), del.begin() + 8), (Bytes{0x55, 0xAA, 0x00, 0x0A, 0x00, 0x0A, 0x03, 0x00}));
  EXPECT_EQ(Exchange(del, 9)[5], emu::kStatusNotAuthorised);  // before the PIN
  ASSERT_EQ(VerifyPin("318274"), emu::kStatusOk);
  // EnrollOne fills the next free slot, so three enrolments return 1, 2 and 3 in turn.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(EnrollOne(), i + 1);
  EXPECT_EQ(Exchange(del, 9)[5], emu::kStatusOk);
  // Wire slot 3 is index 2 in Inspect's slots, so the deletion leaves index 1 (wire slot 2)
  // occupied.
  EXPECT_FALSE(module->Inspect().slots[2].occupied);
  EXPECT_TRUE(module->Inspect().slots[1].occupied);
}

TEST_F(ModuleTest, NoAnswerMarkerWhenNothingIsPendingAndEachAnswerIsReadOnce) {
  // With no request pending, a read returns the marker 00 D0 00 01.
  EXPECT_TRUE(IsNoAnswer(Read()));
  Send(Packet(cmd::kGetPermissionState, {}, false), 9);
  EXPECT_FALSE(IsNoAnswer(Read()));
  // The answer was taken by the read above, so this read gets the marker again.
  const emu::TransparentBlock again = Read();
  EXPECT_TRUE(IsNoAnswer(again));
  EXPECT_TRUE(std::all_of(again.begin() + 4, again.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ModuleTest, BadRequestCrcShowsInTheVerdictAndIsNotExecuted) {
  Bytes wrong = Packet(cmd::kVerifyPin, PinParams("000000"), false);
  // Flipping the low bit of the last CRC byte leaves the packet's body intact but its CRC wrong.
  wrong.back() ^= 0x01;
  const emu::TransparentBlock answer = Exchange(wrong, 9);
  EXPECT_EQ(answer[4], emu::kVerdictBadCrc);
  EXPECT_EQ(answer[5], emu::kStatusRejected);
  // The request never reaches PIN checking, so the wrong-PIN count stays 0.
  EXPECT_EQ(module->Inspect().wrongPinCount, 0) << "a garbled PIN request must not count as a guess";
}

TEST_F(ModuleTest, MalformedRequestsAreRefusedWithTheirVerdict) {
  struct Case {
    const char* what;
    Bytes block;
    uint8_t verdict;
  };
  // Only the second sync byte differs from 0x55 0xAA.
  const Bytes badSync = WithCrc({0x55, 0xAB, 0x00, cmd::kGetFpId, 0x00, 9});
  const Bytes badWord = WithCrc({0x55, 0xAA, 0x00, cmd::kGetFpId, 0x00, 10});  // says 10, is 9
  Bytes claimsTooMuch = WriteBlock(Packet(cmd::kGetFpId), 73);
  claimsTooMuch[0] = 0x02;  // 512 + 9 bytes claimed in a 512-byte block
  // Packet(kGetFpId) is 9 bytes; claiming 7 in the header cuts off part of it.
  Bytes tooShort = WriteBlock(Packet(cmd::kGetFpId), 73);
  tooShort[1] = 7;
  // The short Verify_Pin carries 2 parameter bytes instead of the 18-byte PIN form, so its length
  // is wrong for that command.
  const Case cases[] = {
      {"sync", WriteBlock(badSync, 73), emu::kVerdictMalformed},
      {"length word", WriteBlock(badWord, 73), emu::kVerdictMalformed},
      {"length beyond the block", claimsTooMuch, emu::kVerdictMalformed},
      {"length below a frame", tooShort, emu::kVerdictMalformed},
      {"wrong length for the command", WriteBlock(Packet(cmd::kVerifyPin, {0x01, '1'}), 9), emu::kVerdictMalformed},
      {"unknown command", WriteBlock(Packet(0x1A), 9), emu::kVerdictUnknownCommand},
      {"unknown command, length word 0", WriteBlock(Packet(0x7F, {}, false), 12), emu::kVerdictUnknownCommand},
  };
  for (const Case& c : cases) {
    // The blocks are written directly rather than through Send, because they are already complete
    // write blocks.
    module->OnTransparentWrite(c.block.data(), c.block.size());
    const emu::TransparentBlock answer = Read();
    ASSERT_FALSE(IsNoAnswer(answer)) << c.what;
    EXPECT_EQ(answer[4], c.verdict) << c.what;
    EXPECT_EQ(answer[5], emu::kStatusRejected) << c.what;
  }
  // The unknown command's answer has the length the host announced, so the host's CRC check holds.
  const Bytes unknown = WriteBlock(Packet(0x7F, {}, false), 12);
  module->OnTransparentWrite(unknown.data(), unknown.size());
  EXPECT_TRUE(CrcMatches(Read(), 12));
}

TEST_F(ModuleTest, BlocksTooShortForAHeaderAreIgnored) {
  const uint8_t three[3] = {0x00, 0x09, 0x00};
  // Three bytes cannot hold the 4-byte header. A null pointer with a nonzero length must also be
  // dropped, and neither write may leave an answer.
  module->OnTransparentWrite(three, sizeof three);
  module->OnTransparentWrite(nullptr, 512);
  EXPECT_TRUE(IsNoAnswer(Read()));
}

TEST_F(ModuleTest, BarePacketWithoutHeaderIsUnderstood) {
  Bytes block(512, 0);
  const Bytes packet = Packet(cmd::kGetFirmwareVersion);
  // The block starts directly with 55 AA, with no 4-byte header.
  std::copy(packet.begin(), packet.end(), block.begin());
  module->OnTransparentWrite(block.data(), block.size());
  const emu::TransparentBlock answer = Read();
  EXPECT_TRUE(CrcMatches(answer, 10));
  EXPECT_EQ(answer[5], emu::kStatusOk);
  // The version comes back big-endian in bytes 6-7, here 1.0 as 0x0100.
  EXPECT_EQ((answer[6] << 8) | answer[7], 0x0100);
}

TEST_F(ModuleTest, HandOverNoticeIsCountedAndNotAnswered) {
  Bytes block(512, 0);
  // A block starting FF 0E is taken as a hand-over notice rather than a request.
  block[0] = 0xFF;
  block[1] = 0x0E;
  module->OnTransparentWrite(block.data(), block.size());
  EXPECT_TRUE(IsNoAnswer(Read()));
  EXPECT_EQ(module->Inspect().handOverNotices, 1u);
}

TEST_F(ModuleTest, ChannelSwitchGatesTheExchangeAndDisconnectEndsTheSession) {
  ASSERT_EQ(VerifyPin("318274"), emu::kStatusOk);
  module->OnDisconnect();
  EXPECT_FALSE(module->Inspect().connected);
  // Probing works while disconnected, but requests get no answer until OnConnect.
  EXPECT_TRUE(module->ProbeReady()) << "the host probes before it connects";
  Send(Packet(cmd::kGetPermissionState, {}, false), 9);
  EXPECT_TRUE(IsNoAnswer(Read())) << "a disconnected module hears nothing";
  module->OnConnect();
  const emu::TransparentBlock permission = Exchange(Packet(cmd::kGetPermissionState, {}, false), 9);
  // Byte 6 of the permission answer is 0: reconnecting dropped the PIN verification made before
  // the disconnect.
  EXPECT_EQ(permission[6], 0) << "the PIN must be verified again after the module was given back";
}

TEST_F(ModuleTest, NewRequestDropsAnUnreadAnswer) {
  Send(Packet(cmd::kGetFpId), 73);
  // The second request replaces the first answer before it is read, so only the firmware-version
  // answer is returned, and only once.
  Send(Packet(cmd::kGetFirmwareVersion), 10);
  EXPECT_EQ(Read()[3], cmd::kGetFirmwareVersion);
  EXPECT_TRUE(IsNoAnswer(Read()));
}

// Whatever a host writes, the module reads only what it was given and every answer it gives is
// a well-formed frame (run under the sanitizers).
TEST_F(ModuleTest, ArbitraryBlocksGiveWellFormedAnswersOrNone) {
  // A fixed seed makes every round reproducible when one fails.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // Lengths from 0 to 1599 cover blocks too short for a header, the 512/1024/1536 sizes and
    // lengths in between.
    const size_t length = rng() % 1600;
    Bytes block(length);
    for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
    // On even rounds a header claims l bytes with l < length - 3, and sync sits at bytes 4-5, so
    // parsing gets past its first checks. For example, length 100 gives l in 0..96.
    if (length >= 6 && round % 2 == 0) {  // a plausible header over a random packet
      const size_t l = rng() % (length - 3);
      block[0] = static_cast<uint8_t>(l >> 8);
      block[1] = static_cast<uint8_t>(l & 0xFF);
      block[4] = 0x55;
      block[5] = 0xAA;
    }
    module->OnTransparentWrite(block.data(), block.size());
    const emu::TransparentBlock answer = Read();
    if (IsNoAnswer(answer)) continue;
    ASSERT_EQ(answer[0], 0x55);
    ASSERT_EQ(answer[1], 0xAA);
    // The frame's length is not on the wire; find the shortest prefix whose CRC holds.
    bool framed = false;
    // The scan starts at 8, the shortest candidate frame.
    for (size_t n = 8; n <= answer.size() && !framed; ++n) framed = CrcMatches(answer, n);
    ASSERT_TRUE(framed) << "round " << round;
  }
}

}  // namespace
