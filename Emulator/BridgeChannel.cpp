// The transparent channel to the fingerprint module, the module switch and the status reads.
#include <cstring>

#include "Bridge.h"
#include "Module/FingerprintModule.h"

namespace emu {

// Accepts one to three 512-byte blocks: byte 3 is the block count minus one, so byte 3 = 2 gives
// 1536 bytes, and the transfer must be data-out of exactly that size. When payload encryption is
// on, the whole buffer is deciphered in the firmware's mode before the module sees it. The answer
// carries no data, only the module's description of the block.
WireAnswer Bridge::TransparentWrite(const WireCommand& c) {
  if (!BufferBlockIs(c, -1, 0, 0, 0, 1) || c.cdb[3] > 2)
    return Refuse(kSenseBadCdbField, "transparent-write block does not match");
  const uint32_t length = 512u * (c.cdb[3] + 1u);
  if (c.direction != kDirOut || c.length != length || c.dataOut.size() != length)
    return Refuse(kSenseBadLength, "transfer does not fit the block count");
  std::vector<uint8_t> block(c.dataOut.begin(), c.dataOut.end());
  if (state_.payloadEncryption && !DecipherPayload(Mode(), block))
    return Refuse(kSenseBadParameter, "block does not decipher in this mode");
  module_.OnTransparentWrite(block.data(), block.size());
  return In({}, FingerprintModule::DescribeWriteBlock(block.data(), block.size()));
}

WireAnswer Bridge::TransparentRead(const WireCommand& c) {
  if (!BufferBlockIs(c, 0, 0, 0, 0, 1)) return Refuse(kSenseBadCdbField, "transparent-read block does not match");
  TransparentBlock block = module_.OnTransparentRead();
  std::string detail = FingerprintModule::DescribeReadBlock(block);
  // The description is taken before enciphering, so it always describes the plain block. The block
  // is enciphered only when both the transparent-read flag and payload encryption are set.
  if (state_.transparentReadEncrypted && state_.payloadEncryption) EncipherPayload(Mode(), block);
  return In(std::vector<uint8_t>(block.begin(), block.end()), std::move(detail));
}

WireAnswer Bridge::ModuleSwitch(const WireCommand& c) {
  if (!BufferBlockIs(c, 0, 0, 0, 0, -1) || c.cdb[13] > 1)
    return Refuse(kSenseBadCdbField, "module-switch block does not match");
  const auto p = Open(c, true, false);
  if (!p) return Refuse(kSenseBadParameter, "payload does not decipher");
  const char* form = c.cdb[13] == 1 ? "connect/disconnect" : "software state";
  // Only two byte orders in the first two payload bytes are recognised, and any other pair is
  // refused without touching the module. Byte 13 of the block changes only the wording of the
  // detail.
  if ((*p)[0] == 0xAA && (*p)[1] == 0x55) {
    module_.OnConnect();
    return In({}, std::string(form) + ": module to the host");
  }
  if ((*p)[0] == 0x55 && (*p)[1] == 0xAA) {
    module_.OnDisconnect();
    return In({}, std::string(form) + ": module to the bridge");
  }
  return Refuse(kSenseBadParameter, std::string(form) + ": unknown switch value");
}

WireAnswer Bridge::ModuleStatus(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "module-status block does not match");
  const bool ready = module_.ProbeReady();
  std::array<uint8_t, 512> p{};
  p[0] = ready ? 0x08 : 0x00;
  return In(Seal(p, true), ready ? "module ready" : "module not ready");
}

WireAnswer Bridge::ErrorStatus(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "error-status block does not match");
  std::array<uint8_t, 512> p{};
  // Key, sense code and qualifier of the error kept in the session fill the first three payload
  // bytes, which are always sealed with encryption.
  p[0] = session_.lastError.key;
  p[1] = session_.lastError.asc;
  p[2] = session_.lastError.ascq;
  return In(Seal(p, true), "last error=" + std::to_string(p[0]));
}

}  // namespace emu
