// The transparent channel: blocks relayed between the host and the fingerprint module.
#include <cstring>

#include "Ardeno_USB_APP_API.h"
#include "Func/MyFunc.h"
#include "Operations.h"

namespace ardeno::op {
namespace {

// The longest write accepted from a caller, in bytes. TransparentOutW also sizes its narrowing
// buffer with it.
constexpr int kMaxData = 508;

// Connect and disconnect carry a two-byte marker; everything else in the payload is zero.
unsigned ModuleSwitch(const Target& t, uint8_t first, uint8_t second) {
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  return SendPayload(t, cmd::kModuleConnect, kPayload - 4, [&](uint8_t* p) {
    p[0] = first;
    p[1] = second;
  });
}

}  // namespace

// Reads a block through t.Send, decrypts it in place with the key table, then copies kPayload
// bytes out, so out must hold that many. A nonzero send result is logged and returned as
// kErrInvalidData, with out left untouched.
unsigned TransparentIn(const Target& t, unsigned char* out) {
  if (const unsigned r = Precheck(t, out != nullptr); r != kErrSuccess) return r;
  Payload block{};
  const unsigned result = t.Send(cmd::kTransparentRead, block.data());
  if (result != 0) {
    t.LogReadError(result);
    return kErrInvalidData;
  }
  DecryScsiCmd(KeyTable(), 512, kPayload, block.data(), block.data(), 1);
  std::memcpy(out, block.data(), kPayload);
  return kErrSuccess;
}

unsigned TransparentOutA(const Target& t, const unsigned char* data, int length) {
  if (const unsigned r = Precheck(t, data != nullptr && length >= 1 && length <= kMaxData); r != kErrSuccess)
    return r;
  return SendPayload(t, cmd::kTransparentWrite, kPayload - 4,
                     [&](uint8_t* p) { std::memcpy(p, data, static_cast<size_t>(length)); });
}

unsigned TransparentOutW(const Target& t, const wchar_t* data, int length) {
  if (const unsigned r = Precheck(t, data != nullptr && length >= 1 && length <= kMaxData, false); r != kErrSuccess)
    return r;
  unsigned char bytes[kMaxData];
  // Each wide character keeps only its low byte, so L'A' becomes 0x41. The bytes then go through
  // TransparentOutA with the same length.
  for (int i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(data[i] & 0xFF);
  return TransparentOutA(t, bytes, length);
}

// Connect and disconnect send the same two bytes in swapped order.
unsigned ConnectThirdPartyModule(const Target& t) { return ModuleSwitch(t, 0xAA, 0x55); }

unsigned DisconnectThirdPartyModule(const Target& t) { return ModuleSwitch(t, 0x55, 0xAA); }

}  // namespace ardeno::op
