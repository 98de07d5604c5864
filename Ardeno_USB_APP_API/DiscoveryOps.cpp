// Identification and unit queries that work on any target: the private inquiry and the family
// test, the port id and the capacity.
#include <chrono>
#include <cstring>

#include "Clock/Clock.h"
#include "Func/MyFunc.h"
#include "Identity.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "State.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {

// Checks the target and that out is not null, then sends the private inquiry block built for type.
// The reply length comes from PrivateInquiryLength(type), so out must hold that many bytes;
// callers here pass 128. A non-zero result is logged and returned unchanged.
unsigned GetPrivateInquiryInfo(const Target& t, unsigned type, unsigned char* out) {
  if (const unsigned r = Precheck(t, out != nullptr, false); r != kErrSuccess) return r;
  const auto cdb = PrivateInquiryBlock(type);
  const unsigned result = t.Send(cdb.data(), static_cast<uint8_t>(cdb.size()), 1, PrivateInquiryLength(type), out);
  if (result != 0) t.Log(lt::kScsiNotSupported);
  return result;
}

unsigned ReadFirmwareStatus(const Target& t, unsigned type, unsigned char* status) {
  unsigned char record[128] = {};
  const unsigned result = GetPrivateInquiryInfo(t, type, record);
  // The status byte sits at offset 66 for long inquiry types and 57 otherwise. On failure, *status
  // is left untouched.
  if (result == kErrSuccess) *status = record[IsLongInquiryType(type) ? 66 : 57];
  return result;
}

int IsArdenoDevByLogic(const Target& t, unsigned type) {
  if (!t.Valid()) return 0;
  unsigned char record[128] = {};
  constexpr int kAttempts = 21;
  // Makes up to 21 tries, each failure followed by a 30 ms pause. If the 21st try also fails, the
  // function returns 0 after that last pause, about 630 ms in all.
  for (int attempt = 1;; ++attempt) {
    if (GetPrivateInquiryInfo(t, type, record) == kErrSuccess) break;
    plat::SleepFor(std::chrono::milliseconds(30));
    if (attempt == kAttempts) return 0;
  }
  // The product id is little-endian in bytes 0 and 1: 0x34 followed by 0x12 gives 0x1234.
  const uint16_t productId = static_cast<uint16_t>(record[0] | (record[1] << 8));
  if (!AcceptsProductId(type, productId)) {
    t.Log(lt::kInfoMismatch);
    return 0;
  }
  return 1;
}

unsigned GetPortID(const Target& t, unsigned* portId, unsigned type) {
  if (const unsigned r = Precheck(t, portId != nullptr); r != kErrSuccess) return r;
  unsigned char answer[128] = {};
  // For type 4, the id is the little-endian 32-bit value in bytes 123 to 126 of the answer. Type 2
  // only checks that the command is accepted. Every other type sends nothing, and all of them
  // except type 4 report 0.
  if (type == 4) {
    const uint8_t cdb[12] = {0x3C, 0x10, 0x01, 0, 0, 0, 0, 0, 0x80, 0xE0, 0x08, kTag};
    const unsigned result = t.Send(cdb, 12, 1, 128, answer);
    if (result != 0) {
      t.Log(lt::kScsiNotSupported);
      return result;
    }
    *portId = LoadLittle32(answer + 123);
    return kErrSuccess;
  }
  if (type == 2) {
    const uint8_t cdb[12] = {0x3C, 0x01, 0, 0, 0xFF, 0, 0, 0, 0x80, 0, 0, 0};
    const unsigned result = t.Send(cdb, 12, 1, 128, answer);
    if (result != 0) {
      t.Log(lt::kScsiNotSupported);
      return result;
    }
  }
  *portId = 0;
  return kErrSuccess;
}

unsigned GetDiskCap(const Target& t, unsigned long long* capacity) {
  if (const unsigned r = Precheck(t, capacity != nullptr); r != kErrSuccess) return r;
  const uint8_t cdb[12] = {0x25};
  unsigned char answer[8] = {};
  // The 8-byte reply holds two big-endian words: the last block address, then the block length.
  // For example, 0x000FFFFF and 512 give 536,870,400.
  const unsigned result = t.Send(cdb, 12, 1, 8, answer);
  if (result != 0) {
    t.Log(lt::kScsiNotSupported);
    return result;
  }
  // The last block's address times the block length: one block less than the unit's size.
  *capacity = uint64_t{LoadBig32(answer)} * LoadBig32(answer + 4);
  return kErrSuccess;
}

}  // namespace ardeno::op
