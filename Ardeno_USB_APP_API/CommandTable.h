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
#include "CommandForms.h"

namespace ardeno {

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
