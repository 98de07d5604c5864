// The flash image: magic, version, payload length, the fields in a fixed order, CRC-32.
#include <algorithm>
#include <iterator>

#include "FingerprintModuleImpl.h"

namespace emu::fpmodule {
namespace {

void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

// Bitwise CRC-32 in its reflected form (initial all ones, result inverted). It uses no lookup
// table. SaveFlash and LoadFlash both run it over every byte before the four-byte trailer.
uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

constexpr char kStateMagic[8] = {'F', 'P', 'M', 'S', 'T', 'A', 'T', 'E'};
constexpr uint16_t kStateVersion = 1;
// Each slot record is the occupied flag, the name length and the full name field: 2 + 28 = 30
// bytes.
constexpr size_t kSlotRecordBytes = 2 + kSlotNameBytes;
// 1 + 17 + 1 + 64 + 64 + 8 * 30 + 3 + 2 = 392 payload bytes. The whole image is 8 + 2 + 2 + 392 +
// 4 = 408 bytes.
constexpr size_t kStatePayload =
    1 + kPinFieldBytes + 1 + kModuleIdBytes + kKeyBlockBytes + kFingerprintSlots * kSlotRecordBytes + 3 + 2;
constexpr size_t kStateBytes = sizeof kStateMagic + 2 + 2 + kStatePayload + 4;

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::vector<uint8_t> SaveFlash(const Flash& flash) {
  // The fields go out in exactly the order LoadFlash reads them. A change to order or size here
  // must be matched there and in kStatePayload, or every saved image is refused or misread.
  std::vector<uint8_t> out(std::begin(kStateMagic), std::end(kStateMagic));
  PutBe16(out, kStateVersion);
  PutBe16(out, static_cast<uint16_t>(kStatePayload));
  out.push_back(flash.pinLength);
  out.insert(out.end(), flash.pin.begin(), flash.pin.end());
  out.push_back(flash.wrongPins);
  out.insert(out.end(), flash.moduleId.begin(), flash.moduleId.end());
  out.insert(out.end(), flash.key.begin(), flash.key.end());
  for (const Slot& s : flash.slots) {
    out.push_back(s.occupied ? 1 : 0);
    out.push_back(s.nameLength);
    out.insert(out.end(), s.name.begin(), s.name.end());
  }
  out.push_back(static_cast<uint8_t>(flash.red));
  out.push_back(static_cast<uint8_t>(flash.green));
  out.push_back(static_cast<uint8_t>(flash.blue));
  PutBe16(out, flash.firmwareVersion);
  // The CRC covers magic, version, length word and payload, and is appended high byte first.
  PutBe32(out, Crc32(out.data(), out.size()));
  return out;
}

bool LoadFlash(const uint8_t* data, size_t length, Flash& f, std::string& error) {
  auto fail = [&error](std::string why) {
    error = std::move(why);
    return false;
  };
  if (data == nullptr || length < sizeof kStateMagic + 4) return fail("state too short");
  if (!std::equal(std::begin(kStateMagic), std::end(kStateMagic), data)) return fail("not a module state");
  const uint16_t version = Be16(data + sizeof kStateMagic);
  if (version != kStateVersion) return fail("unknown state version " + std::to_string(version));
  // Both the total size and the declared payload length must match exactly. A truncated image with
  // a good magic and version is refused before any field is read.
  if (length != kStateBytes || Be16(data + sizeof kStateMagic + 2) != kStatePayload) {
    return fail("state has the wrong length");
  }
  const uint32_t stored = (uint32_t{data[length - 4]} << 24) | (uint32_t{data[length - 3]} << 16) |
                          (uint32_t{data[length - 2]} << 8) | data[length - 1];
  // The checksum is verified before parsing, so later refusals come only from well-formed but
  // invalid field values. Those refusals leave `f` partly overwritten.
  if (Crc32(data, length - 4) != stored) return fail("state checksum mismatch");

  const uint8_t* p = data + sizeof kStateMagic + 4;
  f.pinLength = *p++;
  std::copy_n(p, kPinFieldBytes, f.pin.begin());
  p += kPinFieldBytes;
  // A PIN is 1 to 17 bytes, and the rest of the field must be zero. For example, pinLength 6
  // requires bytes 6 through 16 to be zero.
  if (f.pinLength == 0 || f.pinLength > kPinFieldBytes ||
      !AllZero(f.pin.data() + f.pinLength, kPinFieldBytes - f.pinLength)) {
    return fail("state holds a bad PIN record");
  }
  f.wrongPins = *p++;
  std::copy_n(p, kModuleIdBytes, f.moduleId.begin());
  p += kModuleIdBytes;
  std::copy_n(p, kKeyBlockBytes, f.key.begin());
  p += kKeyBlockBytes;
  for (size_t i = 0; i < kFingerprintSlots; ++i, p += kSlotRecordBytes) {
    Slot& s = f.slots[i];
    // The flag must be 0 or 1, the name at most 28 bytes with a zero tail, and an empty slot must
    // have no name. The length test comes first, so AllZero never gets a negative count.
    if (p[0] > 1 || p[1] > kSlotNameBytes || !AllZero(p + 2 + p[1], kSlotNameBytes - p[1]) ||
        (p[0] == 0 && p[1] != 0)) {
      return fail("state holds a bad record for slot " + std::to_string(i + 1));
    }
    s.occupied = p[0] == 1;
    s.nameLength = p[1];
    std::copy_n(p + 2, kSlotNameBytes, s.name.begin());
  }
  // Each LED byte must be 0 to 2. `p` advances only past a byte that was accepted.
  for (LedState* led : {&f.red, &f.green, &f.blue}) {
    if (*p > static_cast<uint8_t>(LedState::kBlink)) return fail("state holds a bad LED value");
    *led = static_cast<LedState>(*p++);
  }
  // The version sits at offsets 402 to 403, right before the CRC at 404 to 407.
  f.firmwareVersion = Be16(p);
  return true;
}

}  // namespace emu::fpmodule
