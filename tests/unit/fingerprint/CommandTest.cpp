// The module's commands: the exact request each sends, the answer length each announces and
// checks, what the readers deliver, and the argument checks.
#include <functional>

#include "ScriptedModule.h"

namespace fptest {
namespace {

using CommandTest = FpTest;

// Each byte is 0xA0 plus its index, from 0xA0 to 0xDF, so a shifted, truncated or reordered copy
// of the ID fails a byte comparison.
const Bytes kId = [] {
  Bytes id(64);
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
  return id;
}();

// One row of the table test. `call` adapts each command to the same (drive letter, record) shape.
// `request` is the exact packet expected inside the transparent write. `answer` is both the length
// the write must announce and the length of the answer frame queued back.
struct Case {
  const char* name;
  std::function<unsigned(char, ResponsePacket*)> call;
  Bytes request;     // the whole packet
  unsigned answer;   // announced and checked length
};

// The lambdas below capture `pin`, `thumb` and `piece` by copy. The returned vector's calls
// therefore still own their buffers after these locals are gone.
std::vector<Case> Cases() {
  const Bytes pin{'3', '1', '8', '2', '7', '4'};
  const Bytes thumb{'T', 'h', 'u', 'm', 'b'};
  // Slot 4, a fixed 0x01 byte, then the name length 5 and the name. This must match the call
  // `Rename_Fingerprint(d, 4, thumb.data(), 5, r)` byte for byte.
  Bytes renameParams{4, 0x01, 5, 'T', 'h', 'u', 'm', 'b'};
  Bytes pinParams{6, '3', '1', '8', '2', '7', '4'};
  // 1011 bytes is the largest piece `SendUpdateData` takes; `ArgumentsBeyondTheirFieldsAreRefused`
  // refuses 1012. The index is cut to 8 bits, so the pattern wraps every 256 bytes.
  Bytes piece(1011);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i);
  // Captured by value into a mutable lambda, so `GetFPErrorCount` writes into the lambda's own
  // copy, not this local.
  int count = 0;
  // 64 bytes, the size `Get_FP_ID` fills. Like `count`, each lambda holds its own copy.
  std::array<unsigned char, 64> id{};
  return {
      {"Get_Permission_State", Get_Permission_State, Request(0x02, 0, 9), 9},
      {"Verify_Pin", [=](char d, ResponsePacket* r) { return Verify_Pin(d, pin.data(), 6, r); },
       Request(0x03, 0, 26, pinParams), 9},
      {"Change_Pin", [=](char d, ResponsePacket* r) { return Change_Pin(d, pin.data(), 6, r); },
       Request(0x04, 26, 26, pinParams), 9},
      {"FP_Cancel", FP_Cancel, Request(0x07, 9, 9), 10},
      {"Get_Fingerprint_List", Get_Fingerprint_List, Request(0x08, 0, 9), 265},
      {"Rename_Fingerprint", [=](char d, ResponsePacket* r) { return Rename_Fingerprint(d, 4, thumb.data(), 5, r); },
       Request(0x09, 41, 41, renameParams), 9},
      {"Delete_Fingerprint", [](char d, ResponsePacket* r) { return Delete_Fingerprint(d, 3, r); },
       Request(0x0A, 10, 10, {3, 0}), 9},
      {"GetDEK(0)", [](char d, ResponsePacket* r) { return GetDEK(d, false, r); }, Request(0x0B, 10, 10, {0}), 73},
      {"GetDEK(1)", [](char d, ResponsePacket* r) { return GetDEK(d, true, r); }, Request(0x0B, 10, 10, {1}), 73},
      {"FormatFP", FormatFP, Request(0x0C, 0, 9), 9},
      {"GetFPErrorCount", [count](char d, ResponsePacket* r) mutable { return GetFPErrorCount(d, &count, r); },
       Request(0x0D, 9, 9), 8},
      {"Set_FP_ID", [](char d, ResponsePacket* r) { return Set_FP_ID(d, kId.data(), r); },
       Request(0x0E, 72, 72, kId), 9},
      {"Get_FP_ID", [id](char d, ResponsePacket* r) mutable { return Get_FP_ID(d, id.data(), r); }, Request(0x0F, 9, 9), 73},
      {"FW_UPG_REQ", FW_UPG_REQ, Request(0x10, 9, 9), 9},
      {"GetFWVersionNum", GetFWVersionNum, Request(0x11, 9, 9), 10},
      {"SendUPGInfo", [](char d, ResponsePacket* r) { return SendUPGInfo(d, 0x7E, 0xFF345678, r); },
       Request(0x12, 14, 14, {0x7E, 0x0F, 0x04, 0x56, 0x78, 0}), 9},
      {"SendUpdateData", [=](char d, ResponsePacket* r) { return SendUpdateData(d, piece.data(), 1011, r); },
       Request(0x13, 1020, 1020, piece), 9},
      {"FOTASystemReboot", FOTASystemReboot, Request(0x14, 9, 9), 9},
      {"ForceRedLEDBlink", ForceRedLEDBlink, Request(0x15, 9, 9), 9},
      {"ForceRedLEDOff", ForceRedLEDOff, Request(0x16, 9, 9), 9},
      {"ForceFPIdle", ForceFPIdle, Request(0x17, 9, 9), 9},
      {"CalibrationTest", CalibrationTest, Request(0x18, 9, 9), 9},
      {"Inline_Test_Finger", Inline_Test_Finger, Request(0x19, 9, 9), 9},
      {"ForceGreenLEDOn", ForceGreenLEDOn, Request(0x1B, 9, 9), 9},
      {"ForceGreenLEDOff", ForceGreenLEDOff, Request(0x1C, 9, 9), 9},
      {"ForceBlueLEDOff", ForceBlueLEDOff, Request(0x1D, 9, 9), 9},
      {"ForceBlueLEDOn", ForceBlueLEDOn, Request(0x1E, 9, 9), 9},
  };
}

// Every command that writes and reads in one call: its request, its announced answer length, and
// the answer delivered at its wire offsets with nothing after it.
TEST_F(CommandTest, EveryCommandsRequestAndAnswer) {
  // `seen` is cleared per case, so `Writes()` below holds only this command's traffic. Each
  // iteration queues exactly one answer block.
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    module->seen.clear();
    // `Request` puts the command code at offset 3, after the two sync bytes and a zero.
    const uint8_t code = c.request[3];
    // `Answer` spends 6 header bytes and 2 CRC bytes, so `c.answer - 8` data bytes fill the frame
    // exactly. For example, 9 gives one byte (0x30) and 73 gives 65 bytes.
    Bytes data(c.answer - 8);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);
    const Bytes answer = Answer(code, 0, c.answer, data);
    Bytes block = answer;
    block.resize(512, 0xC3);  // what follows the answer in the block is not part of it
    module->Queue(block);
    ResponsePacket rp = Stained();
    ASSERT_EQ(c.call(E, &rp), 0u);
    const auto writes = module->Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Packet(), c.request);
    EXPECT_EQ(writes[0].AnnouncedAnswer(), c.answer);
    // The write carries a 4-byte prefix (packet length, then announced answer, both big-endian)
    // before the packet. The transfer is 512 bytes when that fits and 1024 otherwise.
    // `SendUpdateData`: 1020 + 4 = 1024, so 1024. `Verify_Pin`: 26 + 4 = 30, so 512.
    EXPECT_EQ(writes[0].length, c.request.size() + 4 <= 512 ? 512u : 1024u);
    // The record begins with the answer frame verbatim, header and CRC included.
    EXPECT_EQ(Bytes(Raw(rp), Raw(rp) + c.answer), answer);
    EXPECT_TRUE(std::all_of(Raw(rp) + c.answer, Raw(rp) + 512, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(rp.CMD, code);
  }
}

// The PIN packets as the module documents them, written out byte by byte.
TEST_F(CommandTest, PinPackets) {
  // The literal holds 7 bytes with its terminator, but only the 6 PIN characters are passed.
  const unsigned char pin[] = "abc123";
  ResponsePacket rp{};
  // The answers are consumed in call order: the first one goes to `Verify_Pin`, the second to
  // `Change_Pin`.
  module->Queue(Answer(0x03, 0, 9));
  module->Queue(Answer(0x04, 0, 9));
  ASSERT_EQ(Verify_Pin(E, pin, 6, &rp), 0u);
  ASSERT_EQ(Change_Pin(E, pin, 6, &rp), 0u);
  const Bytes verify = module->Writes().at(0).Packet();
  const Bytes change = module->Writes().at(1).Packet();
  ASSERT_EQ(verify.size(), 26u);
  // The first four bytes are sync, a zero and command 0x03. Then come the length word 0x0000, the
  // PIN length 6 and the PIN itself.
  const Bytes head{0x55, 0xAA, 0x00, 0x03, 0x00, 0x00, 0x06, 'a', 'b', 'c', '1', '2', '3'};
  EXPECT_EQ(Bytes(verify.begin(), verify.begin() + 13), head);
  // The rest of the 26-byte packet, up to the CRC, is zero padding.
  EXPECT_TRUE(std::all_of(verify.begin() + 13, verify.begin() + 24, [](uint8_t b) { return b == 0; }));
  // The CRC covers bytes 0 to 23 and is stored high byte first at 24 and 25.
  const uint16_t crc = Crc(verify.data(), 24);
  EXPECT_EQ(verify[24], crc >> 8);
  EXPECT_EQ(verify[25], crc & 0xFF);
  // `Change_Pin` differs only in the command byte and the low length byte; 0x1A is 26, the
  // packet's own size. The CRC bytes differ as a result, which is why the loop stops at 24.
  for (size_t i = 0; i < 24; ++i) {
    if (i == 3 || i == 5) continue;
    EXPECT_EQ(change[i], verify[i]) << i;
  }
  EXPECT_EQ(change[3], 0x04);
  EXPECT_EQ(change[5], 0x1A);
  EXPECT_EQ(change.size(), 26u);
}

// A nonzero status in the answer (offset 5) still counts as a completed exchange. The call returns
// 0 and the refusal appears only in `CMDExecuteStatus`.
TEST_F(CommandTest, DeleteReportsTheModulesRefusalAsStatus) {
  module->Queue(Answer(0x0A, 1, 9));
  ResponsePacket rp{};
  ASSERT_EQ(Delete_Fingerprint(E, 3, &rp), 0u);
  EXPECT_EQ(rp.CMDExecuteStatus, 1);
  // The length word 0x000A gives the 10-byte packet, followed by slot 3 and a zero byte.
  const Bytes head{0x55, 0xAA, 0x00, 0x0A, 0x00, 0x0A, 0x03, 0x00};
  const Bytes packet = module->Writes().at(0).Packet();
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 8), head);
}

// Byte 6 carries the first argument. Bytes 7 to 10 carry the size big-endian, with bytes 7 and 8
// cut to their low four bits. Here 0x34 becomes 0x04; in `Cases`, the 0xFF of 0xFF345678 likewise
// becomes 0x0F.
TEST_F(CommandTest, UpgradeInfoSendsOnlyFourBitsOfTheSecondByte) {
  module->Queue(Answer(0x12, 0, 9));
  ResponsePacket rp{};
  ASSERT_EQ(SendUPGInfo(E, 1, 0x00345678, &rp), 0u);
  const Bytes packet = module->Writes().at(0).Packet();
  EXPECT_EQ(Bytes(packet.begin() + 7, packet.begin() + 11), (Bytes{0x00, 0x04, 0x56, 0x78}));
}

// For these commands the `_Req` call only writes and the `_Res` call only reads. A response can
// therefore be polled repeatedly for one request.
TEST_F(CommandTest, SplitCommandsWriteAndReadSeparately) {
  struct Split {
    unsigned (*request)(char);
    unsigned (*response)(char, ResponsePacket*);
    uint8_t code;
    uint16_t lengthWord;
    unsigned answer;
  };
  // Verify sends length word 9, while the other two send 0. Each command announces its own answer
  // length.
  for (const Split& s : {Split{Get_Module_Status_Req, Get_Module_Status_Res, 0x01, 0, 21},
                         Split{Enroll_Fingerprint_Req, Enroll_Fingerprint_Res, 0x05, 0, 10},
                         Split{Verify_Fingerprint_Req, Verify_Fingerprint_Res, 0x06, 9, 74}}) {
    SCOPED_TRACE(int{s.code});
    module->seen.clear();
    ASSERT_EQ(s.request(E), 0u);
    ASSERT_EQ(module->seen.size(), 1u) << "the request only writes";
    EXPECT_EQ(module->Writes().at(0).Packet(), Request(s.code, s.lengthWord, 9));
    EXPECT_EQ(module->Writes().at(0).AnnouncedAnswer(), s.answer);
    // Two reports for one request, each read by its own call.
    module->Queue(Answer(s.code, 2, s.answer, {40}));
    module->Queue(Answer(s.code, 0, s.answer, {3}));
    ResponsePacket rp{};
    ASSERT_EQ(s.response(E, &rp), 0u);
    EXPECT_EQ(rp.CMDExecuteStatus, 2);
    EXPECT_EQ(rp.Data[0], 40);
    ASSERT_EQ(s.response(E, &rp), 0u);
    EXPECT_EQ(rp.CMDExecuteStatus, 0);
    EXPECT_EQ(rp.Data[0], 3);
    EXPECT_TRUE(module->Writes().size() == 1) << "the response only reads";
  }
}

// A CRC mismatch gives 15 with the answer already copied; polling ends at the first block
// without the marker even when that block then fails.
TEST_F(CommandTest, CrcMismatch) {
  // Byte 8 is the low CRC byte of this 9-byte frame, so flipping a bit breaks only the CRC.
  Bytes bad = Answer(0x0C, 0, 9);
  bad[8] ^= 0x01;
  module->QueueMarker(2);
  module->Queue(bad);
  ResponsePacket rp = Stained();
  EXPECT_EQ(FormatFP(E, &rp), 15u);
  // The frame is copied into the record before the check fails, and byte 9 onward is cleared.
  EXPECT_EQ(Bytes(Raw(rp), Raw(rp) + 9), bad);
  EXPECT_EQ(Raw(rp)[9], 0);
  EXPECT_EQ(module->Count(&Seen::IsTransparentRead), 3u);
  EXPECT_NE(Log().find("FormatFP---CRC Check Fail,Read Error Val=0,aDiskLetter = E"), std::string::npos);
}

TEST_F(CommandTest, ListMismatchHasItsOwnRecord) {
  // Byte 100 lies inside the 257 data bytes, so only the CRC check can catch it.
  Bytes bad = Answer(0x08, 0, 265);
  bad[100] ^= 0xFF;
  module->Queue(bad);
  ResponsePacket rp{};
  EXPECT_EQ(Get_Fingerprint_List(E, &rp), 15u);
  const std::string log = Log();
  EXPECT_NE(log.find("Get_Fingerprint_List---CRC Check Fail,Read Error Val=0"), std::string::npos);
  // The list command logs the received CRC in a record of its own, beyond the generic failure
  // line.
  EXPECT_NE(log.find("aDiskLetter = E RevCrc:"), std::string::npos);
}

// With nothing queued, every poll gets the no-answer marker, and the call gives 2. In none of the
// three failures does anything reach the record.
TEST_F(CommandTest, TransferFailuresLeaveTheRecordUntouched) {
  ResponsePacket rp = Stained();
  EXPECT_EQ(FormatFP(E, &rp), 2u) << "no answer";
  // Refusing the transparent-write CDB makes the backend answer CHECK CONDITION; the call passes
  // that on as 1.
  module->refused.insert({0x3B, 0x02, 0x05});
  EXPECT_EQ(FormatFP(E, &rp), 1u) << "the pass-through code";
  // With the channel flag from `SetUp` cleared, the call stops with 2009. The record is still
  // fully 0xEE afterwards.
  FPModuleState = 0;
  EXPECT_EQ(FormatFP(E, &rp), 2009u);
  EXPECT_TRUE(std::all_of(Raw(rp), Raw(rp) + 512, [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(CommandTest, ErrorCountComesFromByteFive) {
  int count = -1;
  ResponsePacket rp{};
  // Status 7 sits at offset 5. Byte 7 is the low CRC byte of this 8-byte frame.
  Bytes bad = Answer(0x0D, 7, 8);
  bad[7] ^= 0x10;
  module->Queue(bad);
  EXPECT_EQ(GetFPErrorCount(E, &count, &rp), 15u);
  // The out-parameter is written only after the CRC passes.
  EXPECT_EQ(count, -1) << "only a checked answer gives a count";
  module->Queue(Answer(0x0D, 7, 8));
  ASSERT_EQ(GetFPErrorCount(E, &count, &rp), 0u);
  EXPECT_EQ(count, 7);
}

TEST_F(CommandTest, ModuleIdArrivesBeforeItsCrcCheck) {
  // The ID starts at offset 6, and byte 72 is the frame's last CRC byte.
  Bytes bad = Answer(0x0F, 0, 73, kId);
  bad[72] ^= 0x01;
  module->Queue(bad);
  unsigned char id[64] = {};
  ResponsePacket rp{};
  EXPECT_EQ(Get_FP_ID(E, id, &rp), 15u);
  // The ID is copied out even though the call then reports the CRC mismatch with 15.
  EXPECT_EQ(Bytes(id, id + 64), kId);
  ASSERT_FALSE(time.PausesMs().empty());
  EXPECT_EQ(time.PausesMs().front(), 200u) << "a pause between request and first poll";
  const std::string log = Log();
  EXPECT_NE(log.find("Get_FP_ID---CRCCheckResult =0,CRC ="), std::string::npos);
  // The logged hex dump begins with the answer header and the first ID bytes.
  EXPECT_NE(log.find("Get_FP_ID---55 aa 00 0f 00 00 a0 a1"), std::string::npos);

  // With nothing queued the call gives 2, and the caller's buffer keeps its 0xEE pattern.
  unsigned char untouched[64];
  std::memset(untouched, 0xEE, sizeof untouched);
  EXPECT_EQ(Get_FP_ID(E, untouched, &rp), 2u);
  EXPECT_EQ(untouched[0], 0xEE) << "nothing arrived";
  EXPECT_NE(Log().find("Get_FP_ID---TransparentRead(),retValue=2,Read Error Val=2,aDiskLetter = E"),
            std::string::npos);
}

TEST_F(CommandTest, ArgumentsBeyondTheirFieldsAreRefused) {
  ResponsePacket rp{};
  const Bytes long_(1012, 'x');
  int count = 0;
  unsigned char id[64];
  EXPECT_EQ(Verify_Pin(E, long_.data(), 18, &rp), 12u);
  EXPECT_EQ(Change_Pin(E, long_.data(), 18, &rp), 12u);
  EXPECT_EQ(Verify_Pin(E, nullptr, 6, &rp), 12u);
  EXPECT_EQ(Verify_Pin(E, long_.data(), 6, nullptr), 12u);
  EXPECT_EQ(Rename_Fingerprint(E, 1, long_.data(), 29, &rp), 12u);
  EXPECT_EQ(Rename_Fingerprint(E, 1, nullptr, 3, &rp), 12u);
  EXPECT_EQ(SendUpdateData(E, long_.data(), 1012, &rp), 12u);
  EXPECT_EQ(SendUpdateData(E, long_.data(), 0, &rp), 12u);
  EXPECT_EQ(SendUpdateData(E, nullptr, 10, &rp), 12u);
  EXPECT_EQ(GetFPErrorCount(E, nullptr, &rp), 12u);
  EXPECT_EQ(GetFPErrorCount(E, &count, nullptr), 12u);
  EXPECT_EQ(Set_FP_ID(E, nullptr, &rp), 12u);
  EXPECT_EQ(Get_FP_ID(E, nullptr, &rp), 12u);
  EXPECT_EQ(Get_FP_ID(E, id, nullptr), 12u);
  EXPECT_EQ(FormatFP('3', &rp), 12u);
  EXPECT_EQ(Enroll_Fingerprint_Req('\xC4'), 12u);
  EXPECT_EQ(Enroll_Fingerprint_Res(E, nullptr), 12u);
  EXPECT_EQ(ForceBlueLEDOn(E, nullptr), 12u);
  EXPECT_TRUE(module->seen.empty());
  // The refused 1012-byte piece still leaves its length in the log.
  EXPECT_NE(Log().find("DataLen:1012"), std::string::npos);
  // At their limits they go.
  module->Queue(Answer(0x03, 0, 9));
  EXPECT_EQ(Verify_Pin(E, long_.data(), 17, &rp), 0u);
  module->Queue(Answer(0x09, 0, 9));
  EXPECT_EQ(Rename_Fingerprint(E, 1, long_.data(), 28, &rp), 0u);
  // In the name packet, byte 6 is the slot and byte 8 the length 28. The name runs from 9 to 36,
  // and bytes 37 and 38 stay zero before the CRC.
  const Bytes rename = module->Writes().back().Packet();
  EXPECT_EQ(rename[8], 28);
  EXPECT_EQ(rename[36], 'x');
  EXPECT_EQ(rename[37], 0);
  EXPECT_EQ(rename[38], 0);
}

// A PIN is never written to the log, also when its exchange fails.
TEST_F(CommandTest, PinStaysOutOfTheLog) {
  const std::string pin = "Zq7#secret";
  ResponsePacket rp{};
  // The refused write makes both PIN commands fail with 1, which exercises their error logging.
  module->refused.insert({0x3B, 0x02, 0x05});
  EXPECT_EQ(Verify_Pin(E, reinterpret_cast<const unsigned char*>(pin.data()), 10, &rp), 1u);
  EXPECT_EQ(Change_Pin(E, reinterpret_cast<const unsigned char*>(pin.data()), 10, &rp), 1u);
  const std::string log = Log();
  EXPECT_NE(log.find("Verify_Pin---Write Error Val=1"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(CommandTest, GreenLedOffPausesBeforeItsRead) {
  module->Queue(Answer(0x1C, 0, 9));
  ResponsePacket rp{};
  ASSERT_EQ(ForceGreenLEDOff(E, &rp), 0u);
  // `ForceGreenLEDOff` pauses twice, 100 ms and then 50 ms, in that order.
  EXPECT_EQ(time.PausesMs(), (std::vector<unsigned>{100, 50}));
}

TEST_F(CommandTest, FingerprintList) {
  // There are 8 records of 32 bytes. Each holds a name from offset 3 up to offset 30 and an
  // occupancy byte at offset 31, and slots are numbered 1 to 8.
  Bytes records(256, 0);
  // `record(k)` points at the start of the k-th 32-byte record.
  auto record = [&](size_t k) { return records.begin() + static_cast<std::ptrdiff_t>(32 * k); };
  const std::string thumb = "Thumb";
  std::copy(thumb.begin(), thumb.end(), record(4) + 3);
  record(4)[31] = 1;
  const std::string ghost = "old name";
  std::copy(ghost.begin(), ghost.end(), record(1) + 3);
  // The flag is 0, so the slot is reported free with an empty name even though name bytes are
  // present.
  record(1)[31] = 0;
  std::fill(record(7) + 3, record(7) + 31, 'N');  // a full 28-byte name has no terminator
  record(7)[31] = 1;
  record(2)[31] = 2;  // anything but 1 is free
  module->Queue(Answer(0x08, 0, 265, records));
  ResponsePacket rp{};
  ASSERT_EQ(Get_Fingerprint_List(E, &rp), 0u);
  const auto slots = ReadFingerprintList(rp);
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(slots[k].number, k + 1);
  EXPECT_TRUE(slots[4].occupied);
  EXPECT_EQ(slots[4].name, "Thumb");
  EXPECT_FALSE(slots[1].occupied);
  EXPECT_EQ(slots[1].name, "");
  EXPECT_FALSE(slots[2].occupied);
  EXPECT_TRUE(slots[7].occupied);
  EXPECT_EQ(slots[7].name, std::string(28, 'N'));
}

// Commands of the bridge itself: no module packet, no answer, no need of the module channel.
TEST_F(CommandTest, BridgeSideCommands) {
  // The channel flag is cleared to show these commands do not need it.
  FPModuleState = 0;
  const uint32_t signature = deploy::Get().payloadSignature;
  ASSERT_EQ(OpenAllLetter(E), 0u);
  ASSERT_EQ(CloseAllLetter(E), 0u);
  ASSERT_EQ(TransferOfAuthority(E), 0u);
  // Each bridge command issues exactly one SCSI command and reads nothing back.
  ASSERT_EQ(module->seen.size(), 3u);
  const std::array<uint8_t, 16> units{0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0};
  const std::array<uint8_t, 16> handOver{0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};
  // Open and close share one CDB and a 512-byte payload. Byte 0 is 0xFE and byte 1 is 1 for open
  // and 2 for close. Then come zeros and the signature little-endian at 508 to 511, with byte 508
  // as the lowest.
  for (int i = 0; i < 2; ++i) {
    const Seen& s = module->seen[static_cast<size_t>(i)];
    EXPECT_EQ(s.cdb, units);
    ASSERT_EQ(s.length, 512u);
    EXPECT_EQ(s.clear[0], 0xFE);
    EXPECT_EQ(s.clear[1], i == 0 ? 0x01 : 0x02);
    EXPECT_TRUE(std::all_of(s.clear.begin() + 2, s.clear.begin() + 508, [](uint8_t b) { return b == 0; }));
    uint32_t got = 0;
    for (int b = 0; b < 4; ++b) got |= static_cast<uint32_t>(s.clear[508 + static_cast<size_t>(b)]) << (8 * b);
    EXPECT_EQ(got, signature);
  }
  // The hand-over uses the transparent-write CDB, with 0x01 in byte 13. Its payload is 0xFF, 0x0E,
  // then zeros.
  const Seen& h = module->seen[2];
  EXPECT_EQ(h.cdb, handOver);
  EXPECT_EQ(h.clear[0], 0xFF);
  EXPECT_EQ(h.clear[1], 0x0E);
  EXPECT_TRUE(std::all_of(h.clear.begin() + 2, h.clear.end(), [](uint8_t b) { return b == 0; }));

  // With both CDBs refused, open and close give 1 and the hand-over gives 15. After
  // un-initialising, both remaining commands give 14.
  module->refused.insert({0x3B, 0x09, 0x03});
  module->refused.insert({0x3B, 0x02, 0x05});
  EXPECT_EQ(OpenAllLetter(E), 1u);
  EXPECT_EQ(CloseAllLetter(E), 1u);
  EXPECT_NE(Log().find("CloseAllLetter---CRC Fail"), std::string::npos);
  EXPECT_EQ(TransferOfAuthority(E), 15u);
  EXPECT_EQ(OpenAllLetter('!'), 12u);
  UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(CloseAllLetter(E), 14u);
  EXPECT_EQ(TransferOfAuthority(E), 14u);
}

}  // namespace
}  // namespace fptest
