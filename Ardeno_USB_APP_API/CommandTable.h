// Every command the device-access library sends, and the two ways a payload command travels.
//
// Each operation is written once against a Target: the handle it was given, or a drive letter
// or physical drive index to open for that one command. The by-letter and by-drive exports are
// generated from the operation list and differ only in the Target they build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ArdenoInternal.h"

namespace ardeno {

enum class Crypto : uint8_t { Clear, Enc, Dec };

struct Command {
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 16;
  uint8_t direction = 2;  // 0 out, 1 in, 2 none
  uint32_t dataLength = 0;
  Crypto crypto = Crypto::Clear;
  bool checkSignature = false;
  bool needsInit = true;
};

// 32-bit fields of blocks and payloads.
inline uint32_t LoadBig32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void StoreBig32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint32_t kPayload = 512;

// The buffer-command layout: operation, sub-command, group, one 512-byte block, the tag.
constexpr Command BufferCommand(uint8_t operation, uint8_t sub, uint8_t group, Crypto crypto, bool checkSignature) {
  Command c;
  c.cdb[0] = operation;
  c.cdb[1] = sub;
  c.cdb[2] = group;
  c.cdb[8] = 1;
  c.cdb[14] = kTag;
  c.direction = operation == 0x3B ? 0 : 1;
  c.dataLength = kPayload;
  c.crypto = crypto;
  c.checkSignature = checkSignature;
  return c;
}

namespace cmd {
constexpr uint8_t W = 0x3B, R = 0x3C;
// Group 1: device identity.
inline constexpr Command kFirmwareVersion = BufferCommand(R, 0x01, 1, Crypto::Clear, true);
inline constexpr Command kPsnWrite = BufferCommand(W, 0x02, 1, Crypto::Enc, false);
inline constexpr Command kPsnRead = BufferCommand(R, 0x03, 1, Crypto::Dec, true);
inline constexpr Command kBaseInfoWrite = BufferCommand(W, 0x04, 1, Crypto::Enc, false);
inline constexpr Command kBaseInfoRead = BufferCommand(R, 0x05, 1, Crypto::Dec, true);
inline constexpr Command kRandomChallenge = BufferCommand(R, 0x06, 1, Crypto::Clear, true);
inline constexpr Command kHandshake = BufferCommand(W, 0x07, 1, Crypto::Enc, false);  // challenge key
inline constexpr Command kDeviceId = BufferCommand(R, 0x08, 1, Crypto::Clear, true);
// Group 2: units and partitions.
inline constexpr Command kTotalUserCapacity = BufferCommand(R, 0x01, 2, Crypto::Dec, true);
inline constexpr Command kMaxPartitionCapacity = BufferCommand(R, 0x02, 2, Crypto::Dec, true);
inline constexpr Command kAllPartitionsWrite = BufferCommand(W, 0x03, 2, Crypto::Enc, false);
inline constexpr Command kAllPartitionsRead = BufferCommand(R, 0x04, 2, Crypto::Dec, true);
inline constexpr Command kLunNumber = BufferCommand(R, 0x05, 2, Crypto::Dec, true);
inline constexpr Command kEncryptionModeWrite = BufferCommand(W, 0x06, 2, Crypto::Enc, false);
inline constexpr Command kVisibilityRead = BufferCommand(R, 0x07, 2, Crypto::Dec, true);
// Group 3: users and passwords.
inline constexpr Command kUserInfoRead = BufferCommand(R, 0x05, 3, Crypto::Dec, true);
inline constexpr Command kRootUserInfoRead = BufferCommand(R, 0x0A, 3, Crypto::Dec, true);
inline constexpr Command kVerifyPassword = BufferCommand(W, 0x01, 3, Crypto::Enc, false);
inline constexpr Command kLogin = BufferCommand(W, 0x02, 3, Crypto::Enc, false);
inline constexpr Command kLogout = BufferCommand(W, 0x03, 3, Crypto::Enc, false);
inline constexpr Command kUserSettingsWrite = BufferCommand(W, 0x04, 3, Crypto::Enc, false);
inline constexpr Command kChangePassword = BufferCommand(W, 0x06, 3, Crypto::Enc, false);
inline constexpr Command kResetPassword = BufferCommand(W, 0x07, 3, Crypto::Enc, false);
inline constexpr Command kSwitchDisk = BufferCommand(W, 0x09, 3, Crypto::Enc, false);
// Group 4: device control.
inline constexpr Command kLed = BufferCommand(W, 0x01, 4, Crypto::Enc, false);
inline constexpr Command kReset = [] {
  Command c = BufferCommand(W, 0x02, 4, Crypto::Enc, false);
  c.cdb[3] = 1;
  return c;
}();
inline constexpr Command kPowerOnTime = BufferCommand(R, 0x03, 4, Crypto::Dec, true);
inline constexpr Command kProductFlag = BufferCommand(W, 0x04, 4, Crypto::Clear, false);
// Group 5: transparent channel and lock status.
constexpr Command Transparent(uint8_t operation, uint8_t sub, Crypto crypto) {
  Command c = BufferCommand(operation, sub, 5, crypto, false);
  c.cdb[8] = 0;
  c.cdb[13] = 1;
  return c;
}
inline constexpr Command kTransparentRead = Transparent(R, 0x01, Crypto::Dec);
inline constexpr Command kTransparentWrite = Transparent(W, 0x02, Crypto::Enc);
inline constexpr Command kModuleConnect = Transparent(W, 0x03, Crypto::Enc);
inline constexpr Command kLockStatus = BufferCommand(R, 0x04, 5, Crypto::Dec, true);  // byte 6 = unit
}  // namespace cmd

// Where one command goes, and under which export name its records are logged.
class Target {
 public:
  enum class Kind { Handle, Letter, Physical };
  static Target Handle(void* handle, const char* exportName) { return Target(Kind::Handle, handle, 0, 0, exportName); }
  static Target Letter(char letter, const char* exportName) { return Target(Kind::Letter, nullptr, letter, 0, exportName); }
  static Target Physical(unsigned index, const char* exportName) {
    return Target(Kind::Physical, nullptr, 0, index, exportName);
  }

  Kind kind() const { return kind_; }
  void* handle() const { return handle_; }
  char letter() const { return letter_; }
  unsigned index() const { return index_; }
  const char* name() const { return name_; }
  // A handle is present, or a letter alphabetic.
  bool Valid() const;
  // Sends one command block; the pass-through result (0 or 1).
  unsigned Send(const uint8_t* cdb, uint8_t cdbLength, uint8_t direction, uint32_t dataLength, void* data) const;
  unsigned Send(const Command& command, void* data) const {
    return Send(command.cdb.data(), command.cdbLength, command.direction, command.dataLength, data);
  }
  void LogBadParam() const;
  // "read error" record naming the handle, letter or drive.
  void LogReadError(unsigned code) const;
  // A fixed text of the log table.
  void Log(const wchar_t* text) const;
  // A record that names the target: `handleText` carries one %d for the handle, `letterText` one
  // %lc for the letter (a physical drive is shown through handleText with its index).
  void LogNamingTarget(const wchar_t* handleText, const wchar_t* letterText) const;
  // The lock-status answer that was neither marker.
  void LogLockStatus(int byte0, int byte1) const;
  // How records name the target: "aHandle = 5", "aDiskLetter = E" or "aPhyDevIndex = 2".
  std::wstring Who() const;

 private:
  Target(Kind kind, void* handle, char letter, unsigned index, const char* name)
      : kind_(kind), handle_(handle), letter_(letter), index_(index), name_(name) {}
  Kind kind_;
  void* handle_;
  char letter_;
  unsigned index_;
  const char* name_;
};

// The common checks of an operation: 12 (logged) when the target or an argument is bad, 14 when
// the command needs the library initialised and it is not, else 0.
unsigned Precheck(const Target& target, bool argumentsOk, bool needsInit = true);

using Payload = std::array<uint8_t, kPayload>;

// The key a payload is encrypted with: the deployment's command key table unless given.
struct PayloadKey {
  const uint8_t* key = nullptr;  // null: the command key table
  unsigned size = 512;
  bool derive = true;
};

// Sends a host-to-bridge payload command: random filler, bytes [0, clearBytes) zeroed, the fields
// written by `fill`, the payload signature, encryption when the command says so. 0, or 5 (logged).
unsigned SendPayload(const Target& target, const Command& command, size_t clearBytes,
                     const std::function<void(uint8_t* payload)>& fill, const PayloadKey& key = {});
// Reads a bridge-to-host payload: decrypted when the command says so (also after a failed read),
// then the signature checked when the command says so. 0, or 5 (logged); `answer` holds the bytes.
unsigned ReadPayload(const Target& target, const Command& command, Payload& answer);

// True when 4 bytes hold the deployment's payload signature.
bool HasSignature(const uint8_t* at);

}  // namespace ardeno
