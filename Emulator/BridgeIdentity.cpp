// Identity records, the challenge and handshake, configuration areas and device control.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "Bridge.h"
#include "Bytes.h"
#include "Deploy/Deployment.h"

namespace emu {
namespace {

// One NVRAM transfer moves 1 to 4096 bytes, and at most 64 distinct areas may exist.
constexpr size_t kNvramAreaMax = 4096;
constexpr size_t kNvramAreas = 64;

// The pad byte fills the whole field first and the text is copied over it, truncated to the width;
// e.g. "ABC" in an 8-byte field padded with spaces becomes ABC followed by five spaces.
void PutText(uint8_t* field, size_t width, const std::string& text, char pad) {
  std::memset(field, pad, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string Hex16(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

}  // namespace

// Only the standard inquiry is served, with bytes 1 and 2 both zero and data-in direction. The
// 36-byte record reports the CD-ROM peripheral type when the addressed LUN is a CD-ROM unit.
// Otherwise it reports the direct-access type, and a LUN outside the table also counts as a disk.
WireAnswer Bridge::Inquiry(const WireCommand& c) {
  if (c.cdbLength < 6 || c.cdb[1] != 0 || c.cdb[2] != 0 || c.direction != kDirIn)
    return Refuse(kSenseBadCdbField, "only the standard inquiry data is offered");
  const uint16_t allocation = GetBe16(c.cdb.data() + 3);
  const bool cd = c.lun < state_.luns.size() && state_.luns[c.lun].Kind() == kUnitCdRom;
  uint8_t record[36] = {};
  record[0] = cd ? 0x05 : 0x00;
  record[1] = 0x80;  // removable medium
  record[2] = 0x06;
  record[3] = 0x02;
  record[4] = 31;
  PutText(record + 8, 8, state_.inquiryVendor, ' ');
  PutText(record + 16, 16, state_.inquiryProduct, ' ');
  PutText(record + 32, 4, state_.inquiryRevision, ' ');
  // The answer is as long as the host's transfer and zero-filled. The record is copied up to the
  // smallest of 36, the allocation length and the transfer; e.g. allocation 96 with a 36-byte
  // transfer copies 36 bytes, and allocation 5 copies 5 and leaves the rest zero.
  std::vector<uint8_t> data(c.length, 0);
  std::memcpy(data.data(), record, std::min<size_t>({sizeof record, allocation, c.length}));
  return In(std::move(data), cd ? "CD-ROM unit" : "disk unit");
}

WireAnswer Bridge::PrivateInquiry(const WireCommand& c, bool longForm) {
  const auto& sig = deploy::Get().privateInquirySignature;
  // The short form must carry two deployment signature bytes in bytes 10 and 11 and answers 64
  // bytes; the long form answers 128. Both put the product id, device id and the zero-padded
  // vendor and product texts at the same offsets.
  const bool ok = longForm ? BlockIs(c, {0x3C, 0x10, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0})
                           : BlockIs(c, {0x3C, 0x01, 0, 0, 0, 0, 0, 0, 0x40, sig[0], sig[1], 0x4F});
  if (!ok) return Refuse(kSenseBadCdbField, "private inquiry block does not match");
  std::vector<uint8_t> data(longForm ? 128 : 64, 0);
  PutLe16(data.data(), state_.productId);
  PutLe32(data.data() + 4, state_.deviceId);
  PutText(data.data() + 8, 8, state_.inquiryVendor, 0);
  PutText(data.data() + 16, 16, state_.inquiryProduct, 0);
  // The reported status keeps the stored status's upper five bits and takes the low three from the
  // session, so a stored 0x2F with session state 1 reports 0x29, at byte 66 (long) or 57 (short).
  const uint8_t status = static_cast<uint8_t>((state_.firmwareStatus & ~7u) | session_.firmwareState);
  data[longForm ? 66 : 57] = status;
  char detail[64];
  std::snprintf(detail, sizeof detail, "product=%s fw-status=0x%02x", Hex16(state_.productId).c_str(),
                status);
  return In(std::move(data), detail);
}

WireAnswer Bridge::NvramIdentity(const WireCommand& c, Cmd cmd) {
  // Both block shapes return the same stored identity record; they differ only in bytes 7 and 8.
  const bool ok = cmd == Cmd::kNvramIdentity
                      ? BlockIs(c, {0x3C, 0x01, 0, 0, 0xFF, 0, 0, 0x01, 0, 0, 0, 0})
                      : BlockIs(c, {0x3C, 0x01, 0, 0, 0xFF, 0, 0, 0, 0x80, 0, 0, 0});
  if (!ok) return Refuse(kSenseBadCdbField, "identity block does not match");
  return In(std::vector<uint8_t>(state_.nvramIdentity.begin(), state_.nvramIdentity.end()));
}

WireAnswer Bridge::FirmwareVersion(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "firmware-version block does not match");
  std::array<uint8_t, 512> p{};
  p[0] = 2;
  // The version goes in as little-endian at offset 2 and as text at offset 4, e.g. 0x0123 gives
  // "V01.23"; this payload is sealed without encryption.
  PutLe16(p.data() + 2, state_.firmwareVersion);
  char text[17];
  std::snprintf(text, sizeof text, "V%02X.%02X", state_.firmwareVersion >> 8,
                state_.firmwareVersion & 0xFF);
  std::memcpy(p.data() + 4, text, std::strlen(text));
  return In(Seal(p, false), std::string("version ") + text);
}

WireAnswer Bridge::PsnWrite(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "PSN block does not match");
  // The payload must be enciphered and signed and must state a length of exactly 20 in its first
  // two bytes (little-endian). The 20 bytes after it replace the stored PSN and mark the state
  // dirty so it is saved.
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  if (GetLe16(p->data()) != 20) return Refuse(kSenseBadParameter, "PSN length is not 20");
  std::memcpy(state_.psn.data(), p->data() + 2, 20);
  dirty_ = true;
  return In({}, "psn=" + FieldText({state_.psn.data(), state_.psn.size()}));
}

WireAnswer Bridge::PsnRead(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "PSN block does not match");
  std::array<uint8_t, 512> p{};
  PutLe16(p.data(), 20);
  std::memcpy(p.data() + 2, state_.psn.data(), 20);
  return In(Seal(p, true), "psn=" + FieldText({state_.psn.data(), state_.psn.size()}));
}

WireAnswer Bridge::BaseInfoWrite(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "base-information block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  // Fields are read from fixed offsets: vendor id at 0, product id at 2, 8-byte vendor text at 4,
  // 16-byte product text at 12 and 20-byte serial text at 28. The whole record is replaced at
  // once.
  BaseInfo b;
  b.vendorId = GetLe16(p->data());
  b.productId = GetLe16(p->data() + 2);
  b.vendorText = FieldText({p->data() + 4, 8});
  b.productText = FieldText({p->data() + 12, 16});
  b.serialText = FieldText({p->data() + 28, 20});
  state_.base = b;
  dirty_ = true;
  return In({}, "vendor=" + Hex16(b.vendorId) + " product=" + Hex16(b.productId) + " texts=\"" +
                    b.vendorText + "\",\"" + b.productText + "\",\"" + b.serialText + "\"");
}

WireAnswer Bridge::BaseInfoRead(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "base-information block does not match");
  // Uses the same layout the write reads, padding texts with zeros, so a write then a read returns
  // the fields as stored.
  std::array<uint8_t, 512> p{};
  const BaseInfo& b = state_.base;
  PutLe16(p.data(), b.vendorId);
  PutLe16(p.data() + 2, b.productId);
  PutText(p.data() + 4, 8, b.vendorText, 0);
  PutText(p.data() + 12, 16, b.productText, 0);
  PutText(p.data() + 28, 20, b.serialText, 0);
  return In(Seal(p, true), "vendor=" + Hex16(b.vendorId) + " product=" + Hex16(b.productId));
}

// Byte 8 may be 0 or 1. Each call draws 32 fresh random bytes, replacing any earlier challenge,
// and hands them out length-prefixed without encryption. The session keeps them for the handshake
// and for the 0xFE switch selector.
WireAnswer Bridge::Challenge(const WireCommand& c) {
  if (!BufferBlockIs(c, 0, 0, -1) || c.cdb[8] > 1)
    return Refuse(kSenseBadCdbField, "challenge block does not match");
  std::array<uint8_t, 32> challenge{};
  std::random_device rd;
  for (auto& b : challenge) b = static_cast<uint8_t>(rd());
  session_.challenge = challenge;
  std::array<uint8_t, 512> p{};
  PutLe16(p.data(), 32);
  std::memcpy(p.data() + 2, challenge.data(), challenge.size());
  return In(Seal(p, false), "challenge=**");
}

WireAnswer Bridge::Handshake(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "handshake block does not match");
  if (!session_.challenge) return Refuse(kSenseSequence, "no challenge handed out");
  std::array<uint8_t, 32> key{};
  // The handshake key is the challenge in reverse byte order: key byte 0 is challenge byte 31.
  for (size_t k = 0; k < key.size(); ++k) key[k] = (*session_.challenge)[31 - k];
  std::array<uint8_t, 512> p{};
  std::memcpy(p.data(), c.dataOut.data(), p.size());
  // With payload encryption on, the payload is deciphered with that key. Its last four bytes must
  // then equal the deployment's signature, and its first 65 bytes, read as text, the platform
  // flag. A wrong flag also clears any earlier successful handshake.
  if (state_.payloadEncryption && !DecipherWithChallenge(Mode(), key, p))
    return Refuse(kSenseBadParameter, "handshake payload does not decipher");
  if (GetLe32(p.data() + 508) != deploy::Get().payloadSignature)
    return Refuse(kSenseBadParameter, "handshake: payload signature missing");
  const std::string flag = FieldText({p.data(), 65});
  if (flag != deploy::Get().platformFlagText) {
    session_.handshakeDone = false;
    return Refuse(kSenseNotAuthorised, "handshake: platform flag does not match");
  }
  session_.handshakeDone = true;
  return In({}, "platform flag accepted");
}

// Several read commands share this handler, and each answers one sealed 512-byte payload; only the
// device id goes out unencrypted.
WireAnswer Bridge::SimpleRead(const WireCommand& c, Cmd cmd) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "block does not match");
  std::array<uint8_t, 512> p{};
  char detail[64];
  bool encrypt = true;
  switch (cmd) {
    case Cmd::kDeviceId:
      PutLe32(p.data(), state_.deviceId);
      encrypt = false;
      std::snprintf(detail, sizeof detail, "device-id=0x%08x", state_.deviceId);
      break;
    case Cmd::kTotalCapacity:
      // Sector counts above 32 bits are clamped to 0xFFFFFFFF in the payload, while the detail
      // shows the full value.
      PutLe32(p.data(), static_cast<uint32_t>(std::min<uint64_t>(state_.mediumSectors, 0xFFFFFFFFu)));
      std::snprintf(detail, sizeof detail, "sectors=%llu",
                    static_cast<unsigned long long>(state_.mediumSectors));
      break;
    case Cmd::kMaxPartition:
      PutLe32(p.data(), state_.maxPartitionSectors);
      std::snprintf(detail, sizeof detail, "sectors=%u", state_.maxPartitionSectors);
      break;
    case Cmd::kLunNumber:
      p[0] = c.lun;
      std::snprintf(detail, sizeof detail, "lun=%u", c.lun);
      break;
    default: {
      // Any other command gets the power-on time: the stored total plus whole seconds since this
      // power-up, e.g. 1000 stored and 2500 ms since power-on gives 1002.
      const auto on = (now_() - session_.poweredAt).count() / 1000;
      const uint64_t seconds = state_.powerOnSeconds + static_cast<uint64_t>(on);
      PutLe32(p.data(), static_cast<uint32_t>(std::min<uint64_t>(seconds, 0xFFFFFFFFu)));
      std::snprintf(detail, sizeof detail, "seconds=%llu", static_cast<unsigned long long>(seconds));
      break;
    }
  }
  return In(Seal(p, encrypt), detail);
}

WireAnswer Bridge::Led(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "LED block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  // The LED value lives only in the session and is not marked dirty, so power loss or reset
  // forgets it.
  session_.led = (*p)[0];
  return In({}, "led=" + std::to_string(session_.led));
}

WireAnswer Bridge::SoftReset(const WireCommand& c) {
  // Byte 3 must be 1 and the payload must be signed; the session is then cleared and the answer
  // asks the host to re-enumerate.
  if (!BufferBlockIs(c, 1)) return Refuse(kSenseBadCdbField, "reset block does not match");
  if (!Open(c, true, true)) return Refuse(kSenseBadParameter, "payload signature missing");
  ResetSession();
  WireAnswer a = In({}, "soft reset");
  a.effect = Effect::kReenumerate;
  return a;
}

WireAnswer Bridge::ProductFlag(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "product-flag block does not match");
  // This payload is opened without decryption but must still be signed; only its first byte is
  // kept and saved.
  const auto p = Open(c, false, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  state_.productFlag = (*p)[0];
  dirty_ = true;
  return In({}, "product-flag=" + std::to_string(state_.productFlag));
}

WireAnswer Bridge::DataKeyGenerate(const WireCommand& c) {
  if (!BufferBlockIs(c, 0, 0, 0, 2)) return Refuse(kSenseBadCdbField, "data-key block does not match");
  // The value is read straight from bytes 32..35 of the data-out buffer, not deciphered, and zero
  // is refused. The detail reports the key generation as it stands after NewKey.
  const uint32_t value = GetLe32(c.dataOut.data() + 32);
  if (value == 0) return Refuse(kSenseBadParameter, "data-key value is 0");
  state_.dataKeyValue = value;
  NewKey();
  return In({}, "new data key (generation " + std::to_string(state_.dekGeneration) + "), key=**");
}

WireAnswer Bridge::ForceRom(const WireCommand& c) {
  uint8_t s[4];
  // Bytes 2..5 of the block must carry the deployment's payload signature in little-endian order.
  PutLe32(s, deploy::Get().payloadSignature);
  if (!BlockIs(c, {0x3B, 0x10, s[0], s[1], s[2], s[3], 0, 0, 0, 0xE0, 0x00, 0x4F}))
    return Refuse(kSenseBadCdbField, "force-ROM block does not match");
  const uint8_t st = session_.firmwareState;
  // A ROM boot is allowed only from firmware state 1 or a state of 4 and above; states 0, 2 and 3
  // are refused. After the reset, the session's state becomes the low three bits of the stored ROM
  // state.
  if (!(st == 1 || st >= 4)) return Refuse(kSenseSequence, "firmware state does not allow a ROM boot");
  ResetSession();
  session_.firmwareState = state_.romFirmwareState & 7;
  WireAnswer a = In({}, "boot from ROM");
  a.effect = Effect::kReenumerate;
  return a;
}

WireAnswer Bridge::HardwareReset(const WireCommand& c) {
  uint8_t s[4];
  PutLe32(s, deploy::Get().payloadSignature);
  if (!BlockIs(c, {0x3B, 0x10, s[0], s[1], s[2], s[3], 0, 0, 0, 0xE0, 0x02, 0x4F}))
    return Refuse(kSenseBadCdbField, "hardware-reset block does not match");
  ResetSession();
  WireAnswer a = In({}, "hardware reset");
  a.effect = Effect::kReenumerate;
  return a;
}

WireAnswer Bridge::MediaConfigRead(const WireCommand& c) {
  if (!BlockIs(c, {0x3C, 0x10, -1, 0, 0, 0, 0, 0x02, 0x00, 0xE0, 0x06, 0x4F}))
    return Refuse(kSenseBadCdbField, "media-configuration block does not match");
  std::vector<uint8_t> data(512, 0);
  // Byte 2 selects the index, and an unknown index answers 512 zero bytes rather than an error.
  const auto it = state_.mediaConfig.find(c.cdb[2]);
  if (it != state_.mediaConfig.end()) std::copy(it->second.begin(), it->second.end(), data.begin());
  return In(std::move(data), "index=" + std::to_string(c.cdb[2]));
}

WireAnswer Bridge::NvramConfig(const WireCommand& c, bool write) {
  if (!BlockIs(c, {write ? 0x3B : 0x3C, 0x10, -1, -1, 0, 0, 0, -1, -1, 0xE0, write ? 0x07 : 0x08, 0x4F}))
    return Refuse(kSenseBadCdbField, "NVRAM block does not match");
  // Bytes 7..8 hold the big-endian length, and bytes 2 and 3 form the area key with byte 2 high;
  // e.g. bytes 2,3 = 1,2 give key 0x0102.
  const uint16_t length = GetBe16(c.cdb.data() + 7);
  if (length == 0 || length > kNvramAreaMax)
    return Refuse(kSenseBadCdbField, "NVRAM length out of range");
  if (c.length != length || c.direction != (write ? kDirOut : kDirIn))
    return Refuse(kSenseBadLength, "transfer does not fit the NVRAM length");
  const uint16_t key = static_cast<uint16_t>(c.cdb[2] << 8 | c.cdb[3]);
  char detail[64];
  std::snprintf(detail, sizeof detail, "area=%u,%u length=%u", c.cdb[2], c.cdb[3], length);
  // Only a write that would create a 65th area is refused; rewriting an existing area is allowed
  // even when all 64 exist.
  if (write && state_.nvram.count(key) == 0 && state_.nvram.size() >= kNvramAreas)
    return Refuse(kSenseBadCdbField, std::string(detail) + " no room for another area");
  std::vector<uint8_t>& area = state_.nvram[key];
  if (write) {
    // An area only grows: a shorter write overwrites its start and keeps the later bytes.
    if (area.size() < length) area.resize(length, 0);
    std::copy(c.dataOut.begin(), c.dataOut.end(), area.begin());
    dirty_ = true;
    return In({}, detail);
  }
  std::vector<uint8_t> data(length, 0);
  std::copy_n(area.begin(), std::min<size_t>(area.size(), length), data.begin());
  // operator[] above created an empty entry for an unknown key, and erasing it keeps reads from
  // using up area slots. Such a read answers zeros.
  if (area.empty()) state_.nvram.erase(key);
  return In(std::move(data), detail);
}

}  // namespace emu
