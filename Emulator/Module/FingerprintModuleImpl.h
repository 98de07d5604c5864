// Inside the emulated fingerprint module: the packet table, the flash image and the state behind
// FingerprintModule, shared by its source files and by nothing else.
//
//   FingerprintModule.cpp       the public calls, time (Pump), answers and the channel
//   FingerprintCommands.cpp     a written block: framing checks and the execution of each command
//   FingerprintState.cpp        the flash image as a versioned, checksummed byte string
//   FingerprintDescription.cpp  trace texts and the view, secrets masked
//
// Every Impl member expects the module's mutex to be held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FingerprintModule.h"

namespace emu {
namespace fpmodule {

using std::chrono::milliseconds;

inline constexpr uint8_t kSync0 = 0x55;
inline constexpr uint8_t kSync1 = 0xAA;
inline constexpr size_t kPacketHeader = 6;  // sync, command word, length word
inline constexpr size_t kMinPacket = kPacketHeader + 2;
inline constexpr size_t kMaxUpdateData = 1011;
inline constexpr size_t kListRecordBytes = 32;

// What the module knows about each command: request length (0 = variable), answer length, name.
struct CommandInfo {
  uint8_t code;
  size_t requestLength;
  size_t answerLength;
  const char* name;
};
const CommandInfo* FindCommand(uint8_t code);

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The persistent state: what the module keeps in flash.
struct Slot {
  bool occupied = false;
  uint8_t nameLength = 0;
  std::array<uint8_t, kSlotNameBytes> name{};
};

struct Flash {
  uint8_t pinLength = 0;
  std::array<uint8_t, kPinFieldBytes> pin{};
  uint8_t wrongPins = 0;
  std::array<uint8_t, kModuleIdBytes> moduleId{};
  std::array<uint8_t, kKeyBlockBytes> key{};
  std::array<Slot, kFingerprintSlots> slots{};
  LedState red = LedState::kOff;
  LedState green = LedState::kOff;
  LedState blue = LedState::kOff;
  uint16_t firmwareVersion = 0;
};

// The flash image as SaveState() gives it, and back. LoadFlash refuses a damaged, truncated or
// unknown-version image with a reason in `error` and leaves `f` partly written.
std::vector<uint8_t> SaveFlash(const Flash& flash);
bool LoadFlash(const uint8_t* data, size_t length, Flash& f, std::string& error);

struct Answer {
  std::vector<uint8_t> bytes;
  milliseconds releaseAt{0};
  unsigned pollsLeft = 0;
};

enum class VerifyOutcome { kMatch, kNoMatch };
struct ScriptedMatch {
  VerifyOutcome outcome;
  uint8_t slot;
};

}  // namespace fpmodule

struct FingerprintModule::Impl {
  using milliseconds = std::chrono::milliseconds;
  using Answer = fpmodule::Answer;
  using Flash = fpmodule::Flash;
  using ScriptedMatch = fpmodule::ScriptedMatch;
  using Slot = fpmodule::Slot;

  explicit Impl(FingerprintModuleOptions o);

  mutable std::mutex mutex;
  FingerprintModuleOptions options;
  std::function<void(const std::string&)> trace;
  FingerprintFaults faults;

  Flash flash;

  // Volatile state.
  bool connected = false;
  bool pinVerified = false;
  milliseconds rebootUntil{0};
  bool rebooting = false;
  std::deque<Answer> answers;
  ModuleActivity activity = ModuleActivity::kIdle;
  unsigned goodSamples = 0;
  milliseconds nextTouchAt{0};
  std::deque<bool> enrollScript;
  std::deque<ScriptedMatch> verifyScript;
  bool upgradeOpen = false;
  bool upgradeInfoSet = false;
  uint32_t upgradeDeclared = 0;
  uint32_t upgradeReceived = 0;
  unsigned handOverNotices = 0;

  milliseconds Now() const { return options.now(); }

  void Trace(const std::string& line) const {
    if (trace) trace(line);
  }

  // --- State (FingerprintModule.cpp) ---
  std::string FactoryPin() const;
  void Factory();
  void StopWork();
  void ForgetVolatile();
  bool Ready(milliseconds now);
  bool PinLocked() const { return options.pinTryLimit != 0 && flash.wrongPins >= options.pinTryLimit; }
  size_t EnrolledCount() const;
  std::optional<size_t> LowestOccupied() const;
  std::optional<size_t> LowestFree() const;
  unsigned Percent() const { return goodSamples * 100 / options.enrollSamples; }

  // --- Answers and time (FingerprintModule.cpp) ---
  // Builds an answer of `total` bytes (CRC included) with `data` from byte 6, ready at `at`.
  void Queue(uint8_t code, uint8_t verdict, uint8_t status, size_t total, const uint8_t* data, size_t dataLength,
             milliseconds at);
  void QueueStatus(uint8_t code, uint8_t status, milliseconds at);
  // The next touch: the scripted one if any, else the automatic one, else none (no finger yet).
  template <class Touch>
  std::optional<Touch> NextTouch(std::deque<Touch>& script, Touch automatic);
  // Lets time pass: enrolment touches and verification results fall due.
  void Pump(milliseconds now);
  TransparentBlock OnRead();

  // --- Requests (FingerprintCommands.cpp) ---
  void OnWrite(const uint8_t* data, size_t length);
  void Execute(uint8_t code, const uint8_t* p, size_t length, milliseconds now, milliseconds at);
  void VerifyPin(const uint8_t* p, milliseconds at);

  // --- Description (FingerprintDescription.cpp) ---
  std::string DescribeLocked(milliseconds now);
};

}  // namespace emu
