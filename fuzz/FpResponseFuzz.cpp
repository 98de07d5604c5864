// Feeds arbitrary transparent-read blocks to every response reader of the fingerprint protocol.
//
// The first input byte chooses whether the disk seals each block it hands out with a correct CRC at
// the answer length the last request announced (bit 0), so that both the matching and the
// mismatching path see arbitrary content. The rest is a sequence of 512-byte blocks (the last one
// zero-padded, the sequence starting over when it runs out), one per transparent read. Every reader
// runs once per input, with its record and output buffers on the heap at their exact sizes, and what
// it reports is checked against what it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "FP_Qiv_APP_API.h"
#include "FeedBackend.h"
#include "FpInternal.h"
#include "Platform.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Feed {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  bool seal = false;
  unsigned announced = 0;  // answer length of the last request

  void Next(uint8_t* block) {
    std::memset(block, 0, 512);
    if (size != 0) {
      if (offset >= size) offset = 0;
      const size_t n = std::min<size_t>(512, size - offset);
      std::memcpy(block, data + offset, n);
      offset += n;
    }
    if (seal && announced >= 3 && announced <= 512) {
      const unsigned short crc = Check_CRC(block, announced - 2);
      block[announced - 2] = static_cast<uint8_t>(crc >> 8);
      block[announced - 1] = static_cast<uint8_t>(crc);
    }
  }
};

Feed g_feed;

// Writes are taken (their header read, payloads travel in clear), reads are served from the feed.
void PassThrough(const plat::ScsiRequest& r) {
  auto* data = static_cast<uint8_t*>(r.data);
  if (r.direction == plat::kDataOut && r.cdb[1] == 0x02 && r.dataLength >= 4 && data != nullptr) {
    g_feed.announced = static_cast<unsigned>(data[2]) << 8 | data[3];
  } else if (r.direction == plat::kDataIn && r.dataLength == 512 && data != nullptr) {
    g_feed.Next(data);
  }
}

void Setup() {
  fuzzfix::InstallFeed(PassThrough, plat::kDriveCdRom);
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 0);  // no log; payloads in clear to spend the time on reading
}

using Reader = std::function<unsigned(ResponsePacket*)>;

struct Case {
  unsigned answer;  // the length the reader checks
  Reader read;
  bool deliversId = false;  // Get_FP_ID: the ID buffer holds what arrived, checked or not
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  if (size == 0) return 0;
  g_feed = Feed{data + 1, size - 1, 0, (data[0] & 1) != 0, 0};
  FPModuleState = 1;

  const char E = 'E';
  auto count = std::make_unique<int>(-1);
  auto id = std::make_unique<unsigned char[]>(kFpIdBytes);
  const unsigned char pin[] = "123456";
  const unsigned char name[] = "finger";
  const auto piece = std::make_unique<unsigned char[]>(kFpMaxUpdateData);

  const std::vector<Case> cases = {
      {21, [&](ResponsePacket* r) { return Get_Module_Status_Res(E, r); }},
      {10, [&](ResponsePacket* r) { return Enroll_Fingerprint_Res(E, r); }},
      {74, [&](ResponsePacket* r) { return Verify_Fingerprint_Res(E, r); }},
      {9, [&](ResponsePacket* r) { return Get_Permission_State(E, r); }},
      {9, [&](ResponsePacket* r) { return Verify_Pin(E, pin, 6, r); }},
      {9, [&](ResponsePacket* r) { return Change_Pin(E, pin, 6, r); }},
      {10, [&](ResponsePacket* r) { return FP_Cancel(E, r); }},
      {265, [&](ResponsePacket* r) { return Get_Fingerprint_List(E, r); }},
      {9, [&](ResponsePacket* r) { return FormatFP(E, r); }},
      {9, [&](ResponsePacket* r) { return Rename_Fingerprint(E, 2, name, 6, r); }},
      {9, [&](ResponsePacket* r) { return Delete_Fingerprint(E, 2, r); }},
      {8, [&](ResponsePacket* r) { return GetFPErrorCount(E, count.get(), r); }},
      {73, [&](ResponsePacket* r) { return GetDEK(E, true, r); }},
      {9, [&](ResponsePacket* r) { return Set_FP_ID(E, id.get(), r); }},
      {73, [&](ResponsePacket* r) { return Get_FP_ID(E, id.get(), r); }, true},
      {9, [&](ResponsePacket* r) { return FW_UPG_REQ(E, r); }},
      {10, [&](ResponsePacket* r) { return GetFWVersionNum(E, r); }},
      {9, [&](ResponsePacket* r) { return SendUPGInfo(E, 1, 0xFFFFFFFF, r); }},
      {9, [&](ResponsePacket* r) { return SendUpdateData(E, piece.get(), kFpMaxUpdateData, r); }},
      {9, [&](ResponsePacket* r) { return FOTASystemReboot(E, r); }},
      {9, [&](ResponsePacket* r) { return ForceRedLEDBlink(E, r); }},
      {9, [&](ResponsePacket* r) { return ForceRedLEDOff(E, r); }},
      {9, [&](ResponsePacket* r) { return ForceFPIdle(E, r); }},
      {9, [&](ResponsePacket* r) { return CalibrationTest(E, r); }},
      {9, [&](ResponsePacket* r) { return Inline_Test_Finger(E, r); }},
      {9, [&](ResponsePacket* r) { return ForceGreenLEDOn(E, r); }},
      {9, [&](ResponsePacket* r) { return ForceGreenLEDOff(E, r); }},
      {9, [&](ResponsePacket* r) { return ForceBlueLEDOff(E, r); }},
      {9, [&](ResponsePacket* r) { return ForceBlueLEDOn(E, r); }},
  };

  for (const Case& c : cases) {
    auto record = std::make_unique<ResponsePacket>();
    auto* bytes = reinterpret_cast<unsigned char*>(record.get());
    std::memset(bytes, 0xEE, sizeof(ResponsePacket));
    std::memset(id.get(), 0xEE, kFpIdBytes);
    *count = -1;
    const unsigned result = c.read(record.get());
    Check(result == 0 || result == 2 || result == 15);
    if (result == 2) {  // nothing arrived: nothing delivered
      for (size_t i = 0; i < sizeof(ResponsePacket); ++i) Check(bytes[i] == 0xEE);
      Check(*count == -1);
      if (c.deliversId) Check(id[0] == 0xEE && id[kFpIdBytes - 1] == 0xEE);
      continue;
    }
    for (size_t i = c.answer; i < sizeof(ResponsePacket); ++i) Check(bytes[i] == 0);
    const unsigned crc = static_cast<unsigned>(bytes[c.answer - 2]) << 8 | bytes[c.answer - 1];
    Check((result == 0) == (Check_CRC(bytes, c.answer - 2) == crc));
    Check(*count == (result == 0 && c.answer == 8 ? bytes[5] : -1));
    if (c.deliversId) Check(std::memcmp(id.get(), bytes + 6, kFpIdBytes) == 0);
  }
  // The list reader on whatever a record holds.
  ResponsePacket any{};
  std::memcpy(&any, data + 1, std::min(size - 1, sizeof any));
  for (const FingerprintSlot& slot : ReadFingerprintList(any)) Check(slot.name.size() <= kFpNameBytes);

  // The bare read: 512 bytes, never more.
  auto block = std::make_unique<unsigned char[]>(512);
  const unsigned result = TransparentRead(E, block.get());
  Check(result == 0 || result == 2);
  return 0;
}
