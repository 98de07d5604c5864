/*
 * Encodes and decodes the emulator wire format. Integers are little-endian, and byte strings and
 * text are a 32-bit length followed by the bytes. A frame is a 32-bit length that counts the type
 * byte, the 32-bit id and the body. A Reader keeps a sticky failure flag, so a message can be
 * decoded field by field and checked once at the end; every read after the first overrun gives
 * zero or empty. Writer::Put and Reader::GetUnit must list the Unit fields in the same order.
 */
#include "Emu/EmuProtocol.h"

#include <cstdlib>
#include <cstring>

#include "Files/BoundedRead.h"

namespace plat::emuwire {

std::string EmulatorToken() {
  // Up to kMaxToken + 2 bytes are read so that a full token plus a CR LF ending fits. The text is
  // cut at the first CR or LF. An unset or empty variable, a read other than kRead, or a token
  // still longer than kMaxToken gives an empty string.
  const char* file = std::getenv("ZARNET_EMULATOR_TOKEN_FILE");
  std::string bytes;
  if (file == nullptr || *file == '\0' ||
      files::ReadBoundedFile(file, kMaxToken + 2, bytes, true) != files::ReadStatus::kRead) {
    return {};
  }
  const size_t end = bytes.find_first_of("\r\n");
  if (end != std::string::npos) bytes.resize(end);
  return bytes.size() <= kMaxToken ? bytes : std::string();
}

bool SameToken(const std::string& a, const std::string& b) {
  // The loop always runs over the longer length and never stops at the first difference. A size
  // mismatch sets the flag up front, and the shorter string is padded with zeros: "ab" against
  // "abc" compares 'c' with 0 and fails.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  const std::string& longer = a.size() >= b.size() ? a : b;
  for (size_t i = 0; i < longer.size(); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    differ = static_cast<unsigned char>(differ | (x ^ y));
  }
  return differ == 0;
}

Writer& Writer::U8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
Writer& Writer::U16(uint16_t v) {
  for (int i = 0; i < 2; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
Writer& Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
Writer& Writer::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}
Writer& Writer::Raw(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + size);
  return *this;
}
Writer& Writer::Bytes(std::span<const uint8_t> data) {
  U32(static_cast<uint32_t>(data.size()));
  return Raw(data.data(), data.size());
}
Writer& Writer::Text(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  return Raw(text.data(), text.size());
}
Writer& Writer::Put(const Unit& u) {
  U32(u.disk).U8(u.lun).U8(u.kind).U8(static_cast<uint8_t>(u.letter)).U8(u.driveType);
  U32(u.deviceClass).U32(u.physicalIndex).U64(u.bytes).U32(u.blockSize);
  return Text(u.path);
}

bool Reader::Take(size_t n) {
  // Comparing n with the bytes left, rather than at_ + n with the size, cannot overflow; at_ never
  // passes data_.size().
  if (!ok_ || n > data_.size() - at_) {
    ok_ = false;
    return false;
  }
  return true;
}
uint8_t Reader::U8() {
  if (!Take(1)) return 0;
  return data_[at_++];
}
uint16_t Reader::U16() {
  if (!Take(2)) return 0;
  const uint16_t v = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
  at_ += 2;
  return v;
}
uint32_t Reader::U32() {
  if (!Take(4)) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | data_[at_ + static_cast<size_t>(i)];
  at_ += 4;
  return v;
}
uint64_t Reader::U64() {
  if (!Take(8)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | data_[at_ + static_cast<size_t>(i)];
  at_ += 8;
  return v;
}
bool Reader::Raw(void* out, size_t size) {
  if (!Take(size)) return false;
  std::memcpy(out, data_.data() + at_, size);
  at_ += size;
  return true;
}
std::vector<uint8_t> Reader::Bytes(size_t maxSize) {
  const uint32_t n = U32();
  // A declared length above maxSize fails before any bytes are taken, so an oversized length
  // allocates nothing.
  if (n > maxSize || !Take(n)) {
    ok_ = false;
    return {};
  }
  std::vector<uint8_t> v(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                         data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
  at_ += n;
  return v;
}
std::string Reader::Text(size_t maxSize) {
  const std::vector<uint8_t> b = Bytes(maxSize);
  return std::string(b.begin(), b.end());
}
Unit Reader::GetUnit() {
  Unit u;
  u.disk = U32();
  u.lun = U8();
  u.kind = U8();
  u.letter = static_cast<char>(U8());
  u.driveType = U8();
  u.deviceClass = U32();
  u.physicalIndex = U32();
  u.bytes = U64();
  u.blockSize = U32();
  u.path = Text(4096);
  return u;
}

std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t id, std::span<const uint8_t> body) {
  Writer w;
  // The length counts the 5 header bytes as well as the body: a 3-byte body gives length 8 and a
  // 12-byte frame.
  w.U32(static_cast<uint32_t>(body.size() + 5)).U8(type).U32(id).Raw(body.data(), body.size());
  return w.Data();
}

}  // namespace plat::emuwire
