// The protocol between the emulator daemon and its clients (described in docs/emulator.md).
//
// A connection carries frames both ways: a 32-bit little-endian length of what follows, then a
// message type (one byte), a request id (32-bit) and the message's fields. Numbers are
// little-endian; a byte string is a 32-bit length and the bytes; a text is a byte string.
// Every request gets one reply with the same id and the type ORed with 0x80; events carry id 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plat::emuwire {

constexpr uint32_t kMagic = 0x554D4553;  // "SEMU"
constexpr uint16_t kVersion = 2;

// A daemon listening on TCP writes a token into a file of its state folder (mode 0600) and admits
// a connection only after a hello that carries it; on a Unix-domain socket (mode 0600) no token is
// asked. Clients read the token from the file ZARNET_EMULATOR_TOKEN_FILE names.
constexpr const char* kTokenFileName = "secdisk-emu.token";
constexpr size_t kMaxToken = 128;
// The token of ZARNET_EMULATOR_TOKEN_FILE (its first line); empty when the variable is not set or
// the file is missing, not a regular file or larger than a line.
std::string EmulatorToken();
// Compares two tokens in a time that does not depend on where they differ.
bool SameToken(const std::string& a, const std::string& b);
constexpr uint32_t kMaxFrame = 4u << 20;
constexpr uint8_t kReplyBit = 0x80;

enum MessageType : uint8_t {
  kHello = 0x01,      // u32 magic, u16 version, text client, text token -> u16 version, text server
                      // (version 0 and a reason when the daemon refuses the connection)
  kList = 0x02,       // -> u32 drive mask, u32 count, count x Unit
  kOpen = 0x03,       // text path -> u32 system error, u64 handle
  kClose = 0x04,      // u64 handle -> (nothing)
  kScsi = 0x05,       // u64 handle, u8 cdb length, 16 cdb bytes, u8 direction, u32 length,
                      // bytes data-out -> u8 completed, u32 system error, u8 status,
                      // 32 sense bytes, bytes data-in (what the unit sent), u32 residual,
                      // u8 result (plat::ScsiResult)
  kRead = 0x06,       // u64 handle, u64 offset, u32 length -> u32 system error, bytes
  kWrite = 0x07,      // u64 handle, u64 offset, bytes -> u32 system error
  kQuery = 0x08,      // u64 handle -> u32 system error, u64 length, u32 class, u32 number,
                      // u32 partition, text serial
  kSubscribe = 0x09,  // u8 what (1 device events, 2 trace lines) -> (nothing)
  kControl = 0x0A,    // text JSON request -> text JSON answer
  kDeviceEvent = 0x40,  // event: u8 kind (1 arrival, 2 removal), Unit
  kTraceLine = 0x41,    // event: text
};

enum SubscribeWhat : uint8_t { kDeviceEvents = 1, kTraceLines = 2 };

// A presented unit as the protocol carries it.
struct Unit {
  uint32_t disk = 0;
  uint8_t lun = 0;
  uint8_t kind = 0;
  char letter = 0;
  uint8_t driveType = 0;
  uint32_t deviceClass = 0;
  uint32_t physicalIndex = 0;
  uint64_t bytes = 0;
  uint32_t blockSize = 0;
  std::string path;
};

class Writer {
 public:
  Writer& U8(uint8_t v);
  Writer& U16(uint16_t v);
  Writer& U32(uint32_t v);
  Writer& U64(uint64_t v);
  Writer& Raw(const void* data, size_t size);
  Writer& Bytes(std::span<const uint8_t> data);
  Writer& Text(const std::string& text);
  Writer& Put(const Unit& unit);
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// Reads fields; once a read runs past the end every later read gives zero and Ok() is false.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  bool Raw(void* out, size_t size);
  std::vector<uint8_t> Bytes(size_t maxSize = kMaxFrame);
  std::string Text(size_t maxSize = 1u << 20);
  Unit GetUnit();
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && at_ == data_.size(); }

 private:
  bool Take(size_t n);
  std::span<const uint8_t> data_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct Frame {
  uint8_t type = 0;
  uint32_t id = 0;
  std::vector<uint8_t> body;
};

// The bytes of one frame.
std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t id, std::span<const uint8_t> body);

}  // namespace plat::emuwire
