#include "FingerprintModule.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "Deploy/Deployment.h"

namespace emu {

using std::chrono::milliseconds;

uint16_t Crc16Xmodem(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; data != nullptr && i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

namespace {

constexpr uint8_t kSync0 = 0x55;
constexpr uint8_t kSync1 = 0xAA;
constexpr size_t kPacketHeader = 6;  // sync, command word, length word
constexpr size_t kMinPacket = kPacketHeader + 2;
constexpr size_t kMaxUpdateData = 1011;
constexpr size_t kListRecordBytes = 32;

// What the module knows about each command: request length (0 = variable), answer length, name.
struct CommandInfo {
  uint8_t code;
  size_t requestLength;
  size_t answerLength;
  const char* name;
};

constexpr CommandInfo kCommands[] = {
    {fpcmd::kGetModuleStatus, 9, 21, "module-status"},
    {fpcmd::kGetPermissionState, 9, 9, "permission-state"},
    {fpcmd::kVerifyPin, 26, 9, "verify-pin"},
    {fpcmd::kChangePin, 26, 9, "change-pin"},
    {fpcmd::kEnroll, 9, 10, "enroll"},
    {fpcmd::kVerifyFingerprint, 9, 74, "verify-finger"},
    {fpcmd::kCancel, 9, 10, "cancel"},
    {fpcmd::kGetFingerprintList, 9, 265, "list"},
    {fpcmd::kRenameFingerprint, 41, 9, "rename"},
    {fpcmd::kDeleteFingerprint, 10, 9, "delete"},
    {fpcmd::kGetDek, 10, 73, "get-key"},
    {fpcmd::kFormat, 9, 9, "format"},
    {fpcmd::kGetErrorCount, 9, 8, "error-count"},
    {fpcmd::kSetFpId, 72, 9, "set-id"},
    {fpcmd::kGetFpId, 9, 73, "get-id"},
    {fpcmd::kUpgradeRequest, 9, 9, "upgrade-request"},
    {fpcmd::kGetFirmwareVersion, 9, 10, "firmware-version"},
    {fpcmd::kSendUpgradeInfo, 14, 9, "upgrade-info"},
    {fpcmd::kSendUpdateData, 0, 9, "upgrade-data"},
    {fpcmd::kReboot, 9, 9, "reboot"},
    {fpcmd::kRedLedBlink, 9, 9, "red-led-blink"},
    {fpcmd::kRedLedOff, 9, 9, "red-led-off"},
    {fpcmd::kForceIdle, 9, 9, "idle"},
    {fpcmd::kCalibrationTest, 9, 9, "calibration-test"},
    {fpcmd::kInlineFingerTest, 9, 9, "finger-test"},
    {fpcmd::kGreenLedOn, 9, 9, "green-led-on"},
    {fpcmd::kGreenLedOff, 9, 9, "green-led-off"},
    {fpcmd::kBlueLedOff, 9, 9, "blue-led-off"},
    {fpcmd::kBlueLedOn, 9, 9, "blue-led-on"},
};

const CommandInfo* FindCommand(uint8_t code) {
  for (const CommandInfo& info : kCommands) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::string Hex(const uint8_t* data, size_t length) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", data[i]);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

const char* LedText(LedState s) {
  switch (s) {
    case LedState::kOn: return "on";
    case LedState::kBlink: return "blink";
    case LedState::kOff: break;
  }
  return "off";
}

// Packets whose bytes from offset 6 on must not be shown: the PIN requests and the key answer.
// Their CRC goes too: sixteen bits over a short PIN would narrow a guess down to a handful.
bool SecretRequest(uint8_t code) { return code == fpcmd::kVerifyPin || code == fpcmd::kChangePin; }
bool SecretAnswer(uint8_t code) { return code == fpcmd::kGetDek; }

std::string MaskedPacketHex(const uint8_t* packet, size_t length, bool secret) {
  std::string out = Hex(packet, secret ? std::min(length, kPacketHeader) : length);
  for (size_t i = kPacketHeader; secret && i < length; ++i) out += " **";
  return out;
}

constexpr size_t kTraceBytes = 96;  // hex shown of one block before it is cut short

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

constexpr char kStateMagic[8] = {'F', 'P', 'M', 'S', 'T', 'A', 'T', 'E'};
constexpr uint16_t kStateVersion = 1;
constexpr size_t kSlotRecordBytes = 2 + kSlotNameBytes;
constexpr size_t kStatePayload =
    1 + kPinFieldBytes + 1 + kModuleIdBytes + kKeyBlockBytes + kFingerprintSlots * kSlotRecordBytes + 3 + 2;
constexpr size_t kStateBytes = sizeof kStateMagic + 2 + 2 + kStatePayload + 4;

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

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

}  // namespace

struct FingerprintModule::Impl {
  explicit Impl(FingerprintModuleOptions o) : options(std::move(o)) {
    if (!options.now) {
      options.now = [] {
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
      };
    }
    if (!options.random) {
      options.random = [](uint8_t* out, size_t n) {
        std::random_device device;
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(device() & 0xFF);
      };
    }
    if (options.enrollSamples == 0) options.enrollSamples = 1;
    flash.firmwareVersion = options.firmwareVersion;
    Factory();
  }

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

  std::string FactoryPin() const {
    std::string pin = options.factoryPin.empty() ? deploy::Get().factoryPassword : options.factoryPin;
    if (pin.size() > kPinFieldBytes) pin.resize(kPinFieldBytes);
    return pin;
  }

  void Factory() {
    const std::string pin = FactoryPin();
    flash.pin.fill(0);
    std::copy(pin.begin(), pin.end(), flash.pin.begin());
    flash.pinLength = static_cast<uint8_t>(pin.size());
    flash.wrongPins = 0;
    flash.moduleId.fill(0);
    options.random(flash.key.data(), flash.key.size());
    flash.slots = {};
    flash.red = flash.green = flash.blue = LedState::kOff;
    pinVerified = false;
    StopWork();
    upgradeOpen = false;
  }

  void StopWork() {
    activity = ModuleActivity::kIdle;
    goodSamples = 0;
  }

  void ForgetVolatile() {
    connected = false;
    pinVerified = false;
    rebooting = false;
    answers.clear();
    StopWork();
    enrollScript.clear();
    verifyScript.clear();
    upgradeOpen = false;
    upgradeInfoSet = false;
    handOverNotices = 0;
  }

  bool Ready(milliseconds now) {
    if (rebooting && now >= rebootUntil) rebooting = false;
    return !rebooting;
  }

  bool PinLocked() const { return options.pinTryLimit != 0 && flash.wrongPins >= options.pinTryLimit; }

  size_t EnrolledCount() const {
    return static_cast<size_t>(std::count_if(flash.slots.begin(), flash.slots.end(),
                                             [](const Slot& s) { return s.occupied; }));
  }

  std::optional<size_t> LowestOccupied() const {
    for (size_t i = 0; i < flash.slots.size(); ++i) {
      if (flash.slots[i].occupied) return i;
    }
    return std::nullopt;
  }

  std::optional<size_t> LowestFree() const {
    for (size_t i = 0; i < flash.slots.size(); ++i) {
      if (!flash.slots[i].occupied) return i;
    }
    return std::nullopt;
  }

  // Builds an answer of `total` bytes (CRC included) with `data` from byte 6, ready at `at`.
  void Queue(uint8_t code, uint8_t verdict, uint8_t status, size_t total, const uint8_t* data, size_t dataLength,
             milliseconds at) {
    total = std::clamp<size_t>(total, kMinPacket, sizeof(TransparentBlock));
    Answer a;
    a.bytes.assign(total, 0);
    a.bytes[0] = kSync0;
    a.bytes[1] = kSync1;
    a.bytes[3] = code;
    a.bytes[4] = verdict;
    a.bytes[5] = status;
    const size_t room = total - kMinPacket;
    if (data != nullptr) std::copy_n(data, std::min(dataLength, room), a.bytes.begin() + kPacketHeader);
    const uint16_t crc = Crc16Xmodem(a.bytes.data(), total - 2);
    a.bytes[total - 2] = static_cast<uint8_t>(crc >> 8);
    a.bytes[total - 1] = static_cast<uint8_t>(crc & 0xFF);
    a.releaseAt = at + faults.slowDelay;
    a.pollsLeft = faults.slowPolls;
    const CommandInfo* info = FindCommand(code);
    std::ostringstream line;
    line << "answer " << (info ? info->name : "?") << " verdict=" << int(verdict) << " status=" << int(status)
         << " bytes=" << total;
    Trace(line.str());
    answers.push_back(std::move(a));
  }

  void QueueStatus(uint8_t code, uint8_t status, milliseconds at) {
    const CommandInfo* info = FindCommand(code);
    Queue(code, kVerdictOk, status, info ? info->answerLength : 9, nullptr, 0, at);
  }

  // The next touch: the scripted one if any, else the automatic one, else none (no finger yet).
  template <class Touch>
  std::optional<Touch> NextTouch(std::deque<Touch>& script, Touch automatic) {
    if (!script.empty()) {
      const Touch touch = script.front();
      script.pop_front();
      return touch;
    }
    if (options.autoTouch) return automatic;
    return std::nullopt;
  }

  // Lets time pass: enrolment touches and verification results fall due.
  void Pump(milliseconds now) {
    Ready(now);
    while (activity == ModuleActivity::kEnrolling && now >= nextTouchAt) {
      const std::optional<bool> touch = NextTouch(enrollScript, true);
      if (!touch) {  // waiting for a finger: the next scripted touch counts from now
        nextTouchAt = now;
        break;
      }
      const milliseconds at = nextTouchAt;
      nextTouchAt += options.touchInterval;
      if (!*touch) {
        const uint8_t data[2] = {static_cast<uint8_t>(Percent()), 0};
        Trace("enrolment touch rejected");
        Queue(fpcmd::kEnroll, kVerdictOk, kStatusFailed, 10, data, sizeof data, at);
        continue;
      }
      ++goodSamples;
      if (goodSamples < options.enrollSamples) {
        const uint8_t data[2] = {static_cast<uint8_t>(Percent()), 0};
        Queue(fpcmd::kEnroll, kVerdictOk, kStatusProgress, 10, data, sizeof data, at);
        continue;
      }
      StopWork();
      const std::optional<size_t> slot = LowestFree();
      if (!slot) {
        Queue(fpcmd::kEnroll, kVerdictOk, kStatusNoFreeSlot, 10, nullptr, 0, at);
        break;
      }
      flash.slots[*slot] = Slot{};
      flash.slots[*slot].occupied = true;
      const uint8_t data[2] = {static_cast<uint8_t>(*slot + 1), 0};
      Trace("enrolment complete in slot " + std::to_string(*slot + 1));
      Queue(fpcmd::kEnroll, kVerdictOk, kStatusOk, 10, data, sizeof data, at);
    }
    if (activity == ModuleActivity::kVerifying && now >= nextTouchAt) {
      const std::optional<size_t> first = LowestOccupied();
      const std::optional<ScriptedMatch> touch =
          NextTouch(verifyScript, ScriptedMatch{VerifyOutcome::kMatch, static_cast<uint8_t>(first ? *first + 1 : 0)});
      if (touch) {
        const milliseconds at = nextTouchAt;
        StopWork();
        std::array<uint8_t, 66> data{};
        uint8_t status = kStatusProgress;
        if (EnrolledCount() == 0) {
          status = kStatusNotAuthorised;
        } else if (touch->outcome == VerifyOutcome::kMatch && touch->slot >= 1 &&
                   touch->slot <= kFingerprintSlots && flash.slots[touch->slot - 1].occupied) {
          status = kStatusOk;
          data[0] = touch->slot;
        }
        Queue(fpcmd::kVerifyFingerprint, kVerdictOk, status, 74, data.data(), data.size(), at);
      }
    }
  }

  unsigned Percent() const { return goodSamples * 100 / options.enrollSamples; }

  // --- Request handling ---

  void OnWrite(const uint8_t* data, size_t length) {
    const milliseconds now = Now();
    Pump(now);
    if (data == nullptr || length < 4) {
      Trace("write ignored: block of " + std::to_string(length) + " bytes");
      return;
    }
    if (data[0] == 0xFF && data[1] == 0x0E) {
      ++handOverNotices;
      Trace("hand-over notice");
      return;
    }
    if (!connected) {
      Trace("write ignored: module not connected");
      return;
    }
    if (!Ready(now)) {
      Trace("write ignored: module rebooting");
      return;
    }
    if (faults.neverAnswers) {
      Trace("write swallowed: module does not answer");
      return;
    }

    // Locate the packet and the announced answer length.
    const uint8_t* packet = nullptr;
    size_t available = 0;
    size_t packetLength = 0;
    size_t announced = 0;
    if (data[0] == kSync0 && data[1] == kSync1) {
      packet = data;
      available = length;
      if (available >= kPacketHeader) {
        const CommandInfo* info = FindCommand(packet[3]);
        const size_t word = Be16(packet + 4);
        if (info != nullptr && info->requestLength != 0) {
          packetLength = info->requestLength;
        } else {
          packetLength = word;
        }
        announced = info != nullptr ? info->answerLength : 0;
      }
    } else {
      packet = data + 4;
      available = length - 4;
      packetLength = Be16(data);
      announced = Be16(data + 2);
    }

    // A new request: whatever ran before is abandoned and unread answers are dropped.
    answers.clear();
    StopWork();

    const uint8_t code = available >= 4 ? packet[3] : 0;
    const CommandInfo* info = FindCommand(code);
    const size_t answerLength =
        info != nullptr ? info->answerLength : (announced >= kMinPacket && announced <= 512 ? announced : 9);
    std::ostringstream line;
    line << "request " << (info ? info->name : "?") << " code=0x" << std::hex << int(code) << std::dec
         << " length=" << packetLength << " announced=" << announced;
    Trace(line.str());

    const milliseconds at = now + options.commandDelay;
    auto reject = [&](uint8_t verdict, const char* why) {
      Trace(std::string("request rejected: ") + why);
      Queue(code, verdict, kStatusRejected, answerLength, nullptr, 0, at);
    };
    if (packetLength < kMinPacket || packetLength > available) return reject(kVerdictMalformed, "length");
    if (packet[0] != kSync0 || packet[1] != kSync1 || packet[2] != 0) return reject(kVerdictMalformed, "sync");
    const uint16_t crc = Crc16Xmodem(packet, packetLength - 2);
    if (crc != Be16(packet + packetLength - 2)) return reject(kVerdictBadCrc, "CRC");
    if (info == nullptr) return reject(kVerdictUnknownCommand, "unknown command");
    const size_t word = Be16(packet + 4);
    if (word != 0 && word != packetLength) return reject(kVerdictMalformed, "length word");
    if (info->requestLength != 0 && packetLength != info->requestLength) return reject(kVerdictMalformed, "length");
    if (code == fpcmd::kSendUpdateData &&
        (packetLength < kMinPacket + 2 || packetLength > kMaxUpdateData + kMinPacket + 1)) {
      return reject(kVerdictMalformed, "data length");
    }
    Execute(code, packet, packetLength, now, at);
  }

  void Execute(uint8_t code, const uint8_t* p, size_t length, milliseconds now, milliseconds at) {
    switch (code) {
      case fpcmd::kGetModuleStatus: {
        std::array<uint8_t, 13> status{};
        status[0] = static_cast<uint8_t>(flash.firmwareVersion >> 8);
        status[1] = static_cast<uint8_t>(flash.firmwareVersion & 0xFF);
        status[2] = static_cast<uint8_t>(EnrolledCount());
        status[3] = pinVerified ? 1 : 0;
        status[4] = flash.wrongPins;
        status[5] = PinLocked() ? 1 : 0;
        status[6] = flash.moduleId[0] != 0 ? 1 : 0;
        status[7] = static_cast<uint8_t>(flash.red);
        status[8] = static_cast<uint8_t>(flash.green);
        status[9] = static_cast<uint8_t>(flash.blue);
        return Queue(code, kVerdictOk, kStatusOk, 21, status.data(), status.size(), at);
      }
      case fpcmd::kGetPermissionState: {
        const uint8_t state = pinVerified ? 1 : 0;
        return Queue(code, kVerdictOk, kStatusOk, 9, &state, 1, at);
      }
      case fpcmd::kVerifyPin: return VerifyPin(p, at);
      case fpcmd::kChangePin: {
        if (!pinVerified) return QueueStatus(code, kStatusNotAuthorised, at);
        const size_t n = p[6];
        if (n == 0 || n > kPinFieldBytes) return QueueStatus(code, kStatusFailed, at);
        flash.pin.fill(0);
        std::copy_n(p + 7, n, flash.pin.begin());
        flash.pinLength = static_cast<uint8_t>(n);
        Trace("PIN changed");
        return QueueStatus(code, kStatusOk, at);
      }
      case fpcmd::kEnroll: {
        if (!pinVerified) return QueueStatus(code, kStatusNotAuthorised, at);
        if (!LowestFree()) return QueueStatus(code, kStatusNoFreeSlot, at);
        activity = ModuleActivity::kEnrolling;
        goodSamples = 0;
        nextTouchAt = now + options.touchInterval;
        Trace("enrolment started");
        return;
      }
      case fpcmd::kVerifyFingerprint: {
        if (EnrolledCount() == 0) {
          return Queue(code, kVerdictOk, kStatusNotAuthorised, 74, nullptr, 0, at);
        }
        activity = ModuleActivity::kVerifying;
        nextTouchAt = now + options.verifyDelay;
        Trace("verification started");
        return;
      }
      case fpcmd::kCancel: return QueueStatus(code, kStatusOk, at);
      case fpcmd::kGetFingerprintList: {
        std::array<uint8_t, kFingerprintSlots * kListRecordBytes> list{};
        for (size_t i = 0; i < kFingerprintSlots; ++i) {
          const Slot& s = flash.slots[i];
          if (!s.occupied) continue;
          uint8_t* r = list.data() + i * kListRecordBytes;
          r[0] = static_cast<uint8_t>(i + 1);
          r[1] = 1;
          r[2] = s.nameLength;
          std::copy(s.name.begin(), s.name.end(), r + 3);
          r[31] = 1;
        }
        return Queue(code, kVerdictOk, kStatusOk, 265, list.data(), list.size(), at);
      }
      case fpcmd::kRenameFingerprint: {
        if (!pinVerified) return QueueStatus(code, kStatusNotAuthorised, at);
        const size_t slot = p[6];
        const size_t n = p[8];
        if (slot < 1 || slot > kFingerprintSlots || n < 1 || n > kSlotNameBytes) {
          return QueueStatus(code, kStatusFailed, at);
        }
        Slot& s = flash.slots[slot - 1];
        if (!s.occupied) return QueueStatus(code, kStatusProgress, at);
        s.name.fill(0);
        std::copy_n(p + 9, n, s.name.begin());
        s.nameLength = static_cast<uint8_t>(n);
        return QueueStatus(code, kStatusOk, at);
      }
      case fpcmd::kDeleteFingerprint: {
        if (!pinVerified) return QueueStatus(code, kStatusNotAuthorised, at);
        const size_t slot = p[6];
        if (slot < 1 || slot > kFingerprintSlots) return QueueStatus(code, kStatusFailed, at);
        if (!flash.slots[slot - 1].occupied) return QueueStatus(code, kStatusProgress, at);
        flash.slots[slot - 1] = Slot{};
        Trace("slot " + std::to_string(slot) + " deleted");
        return QueueStatus(code, kStatusOk, at);
      }
      case fpcmd::kGetDek: {
        const uint8_t flag = p[6];
        std::array<uint8_t, kKeyBlockBytes + 1> data{};
        data[kKeyBlockBytes] = flag;
        if (!pinVerified) return Queue(code, kVerdictOk, kStatusNotAuthorised, 73, data.data(), data.size(), at);
        if (flag > 1) return Queue(code, kVerdictOk, kStatusFailed, 73, data.data(), data.size(), at);
        std::copy(flash.key.begin(), flash.key.end(), data.begin());
        Queue(code, kVerdictOk, kStatusOk, 73, data.data(), data.size(), at);
        data.fill(0);
        return;
      }
      case fpcmd::kFormat: {
        Factory();
        Trace("formatted to factory state");
        return QueueStatus(code, kStatusOk, now + options.formatDelay);
      }
      case fpcmd::kGetErrorCount: return Queue(code, kVerdictOk, flash.wrongPins, 8, nullptr, 0, at);
      case fpcmd::kSetFpId: {
        // Pairing right after a format needs no PIN; re-pairing a paired module does.
        if (!pinVerified && flash.moduleId[0] != 0) return QueueStatus(code, kStatusNotAuthorised, at);
        std::copy_n(p + 6, kModuleIdBytes, flash.moduleId.begin());
        return QueueStatus(code, kStatusOk, at);
      }
      case fpcmd::kGetFpId: return Queue(code, kVerdictOk, kStatusOk, 73, flash.moduleId.data(), kModuleIdBytes, at);
      case fpcmd::kUpgradeRequest: {
        if (!pinVerified) return QueueStatus(code, kStatusNotAuthorised, at);
        upgradeOpen = true;
        upgradeInfoSet = false;
        upgradeDeclared = upgradeReceived = 0;
        return QueueStatus(code, kStatusOk, at);
      }
      case fpcmd::kGetFirmwareVersion: {
        const uint8_t version[2] = {static_cast<uint8_t>(flash.firmwareVersion >> 8),
                                    static_cast<uint8_t>(flash.firmwareVersion & 0xFF)};
        return Queue(code, kVerdictOk, kStatusOk, 10, version, sizeof version, at);
      }
      case fpcmd::kSendUpgradeInfo: {
        if (!upgradeOpen) return QueueStatus(code, kStatusFailed, at);
        upgradeDeclared = (uint32_t{p[7]} << 24) | (uint32_t{p[8]} << 16) | (uint32_t{p[9]} << 8) | p[10];
        upgradeReceived = 0;
        upgradeInfoSet = true;
        Trace("upgrade of " + std::to_string(upgradeDeclared) + " bytes announced");
        return QueueStatus(code, kStatusOk, at);
      }
      case fpcmd::kSendUpdateData: {
        const uint32_t n = static_cast<uint32_t>(length - kMinPacket - 1);
        if (!upgradeOpen || !upgradeInfoSet || upgradeDeclared - upgradeReceived < n) {
          return QueueStatus(code, kStatusFailed, at);
        }
        upgradeReceived += n;
        return QueueStatus(code, kStatusOk, at);
      }
      case fpcmd::kReboot: {
        if (upgradeOpen && upgradeInfoSet && upgradeDeclared != 0 && upgradeReceived == upgradeDeclared) {
          ++flash.firmwareVersion;
          Trace("upgrade installed");
        }
        QueueStatus(code, kStatusOk, at);
        upgradeOpen = upgradeInfoSet = false;
        pinVerified = false;
        rebooting = true;
        rebootUntil = now + options.rebootTime;
        Trace("rebooting");
        return;
      }
      case fpcmd::kRedLedBlink: flash.red = LedState::kBlink; break;
      case fpcmd::kRedLedOff: flash.red = LedState::kOff; break;
      case fpcmd::kGreenLedOn: flash.green = LedState::kOn; break;
      case fpcmd::kGreenLedOff: flash.green = LedState::kOff; break;
      case fpcmd::kBlueLedOn: flash.blue = LedState::kOn; break;
      case fpcmd::kBlueLedOff: flash.blue = LedState::kOff; break;
      default: break;  // idle and the factory tests: nothing more to do
    }
    QueueStatus(code, kStatusOk, at);
  }

  void VerifyPin(const uint8_t* p, milliseconds at) {
    if (PinLocked()) {
      pinVerified = false;
      Trace("PIN locked");
      return QueueStatus(fpcmd::kVerifyPin, kStatusProgress, at);
    }
    const size_t n = p[6];
    // Compared over the whole field so that the time taken does not depend on where they differ.
    uint8_t diff = n == flash.pinLength ? 0 : 1;
    for (size_t i = 0; i < kPinFieldBytes; ++i) {
      const uint8_t given = i < n ? p[7 + i] : 0;
      diff |= static_cast<uint8_t>(given ^ flash.pin[i]);
    }
    if (diff == 0) {
      pinVerified = true;
      flash.wrongPins = 0;
      Trace("PIN accepted");
      return QueueStatus(fpcmd::kVerifyPin, kStatusOk, at);
    }
    pinVerified = false;
    if (flash.wrongPins < 0xFF) ++flash.wrongPins;
    Trace("PIN refused, wrong entries " + std::to_string(flash.wrongPins));
    QueueStatus(fpcmd::kVerifyPin, kStatusFailed, at);
  }

  TransparentBlock OnRead() {
    const milliseconds now = Now();
    Pump(now);
    TransparentBlock block{};
    if (answers.empty()) {
      std::copy(kNoAnswerMarker.begin(), kNoAnswerMarker.end(), block.begin());
      return block;
    }
    Answer& a = answers.front();
    if (a.pollsLeft > 0 || now < a.releaseAt) {
      if (a.pollsLeft > 0) --a.pollsLeft;
      std::copy(kNoAnswerMarker.begin(), kNoAnswerMarker.end(), block.begin());
      return block;
    }
    std::copy(a.bytes.begin(), a.bytes.end(), block.begin());
    const size_t n = a.bytes.size();
    std::fill(a.bytes.begin(), a.bytes.end(), 0);
    answers.pop_front();
    if (faults.responseCrc != CrcFault::kNone) {
      block[n - 1] ^= 0xFF;
      Trace("answer CRC corrupted");
      if (faults.responseCrc == CrcFault::kOnce) faults.responseCrc = CrcFault::kNone;
    }
    return block;
  }

  // --- Persistence ---

  std::vector<uint8_t> Save() const {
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
    PutBe32(out, Crc32(out.data(), out.size()));
    return out;
  }

  static bool Load(const uint8_t* data, size_t length, Flash& f, std::string& error) {
    auto fail = [&error](std::string why) {
      error = std::move(why);
      return false;
    };
    if (data == nullptr || length < sizeof kStateMagic + 4) return fail("state too short");
    if (!std::equal(std::begin(kStateMagic), std::end(kStateMagic), data)) return fail("not a module state");
    const uint16_t version = Be16(data + sizeof kStateMagic);
    if (version != kStateVersion) return fail("unknown state version " + std::to_string(version));
    if (length != kStateBytes || Be16(data + sizeof kStateMagic + 2) != kStatePayload) {
      return fail("state has the wrong length");
    }
    const uint32_t stored = (uint32_t{data[length - 4]} << 24) | (uint32_t{data[length - 3]} << 16) |
                            (uint32_t{data[length - 2]} << 8) | data[length - 1];
    if (Crc32(data, length - 4) != stored) return fail("state checksum mismatch");

    const uint8_t* p = data + sizeof kStateMagic + 4;
    f.pinLength = *p++;
    std::copy_n(p, kPinFieldBytes, f.pin.begin());
    p += kPinFieldBytes;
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
      if (p[0] > 1 || p[1] > kSlotNameBytes || !AllZero(p + 2 + p[1], kSlotNameBytes - p[1]) ||
          (p[0] == 0 && p[1] != 0)) {
        return fail("state holds a bad record for slot " + std::to_string(i + 1));
      }
      s.occupied = p[0] == 1;
      s.nameLength = p[1];
      std::copy_n(p + 2, kSlotNameBytes, s.name.begin());
    }
    for (LedState* led : {&f.red, &f.green, &f.blue}) {
      if (*p > static_cast<uint8_t>(LedState::kBlink)) return fail("state holds a bad LED value");
      *led = static_cast<LedState>(*p++);
    }
    f.firmwareVersion = Be16(p);
    return true;
  }

  std::string DescribeLocked(milliseconds now) {
    std::ostringstream out;
    out << "fingerprint-module connected=" << connected << " ready=" << Ready(now) << " pin=(hidden)"
        << " pin-verified=" << pinVerified << " wrong-pins=" << int(flash.wrongPins)
        << " pin-locked=" << PinLocked() << " slots=[";
    bool first = true;
    for (size_t i = 0; i < kFingerprintSlots; ++i) {
      const Slot& s = flash.slots[i];
      if (!s.occupied) continue;
      out << (first ? "" : " ") << (i + 1) << ":\"";
      for (size_t k = 0; k < s.nameLength; ++k) {
        const char c = static_cast<char>(s.name[k]);
        out << ((c >= 0x20 && c < 0x7F) ? c : '?');
      }
      out << '"';
      first = false;
    }
    out << "] id=";
    if (flash.moduleId[0] == 0) {
      out << "(none)";
    } else {
      out << Hex(flash.moduleId.data(), 4) << "...";
    }
    out << " key=(hidden) leds=red:" << LedText(flash.red) << ",green:" << LedText(flash.green)
        << ",blue:" << LedText(flash.blue);
    char fw[8];
    std::snprintf(fw, sizeof fw, "%04X", flash.firmwareVersion);
    out << " fw=" << fw << " activity="
        << (activity == ModuleActivity::kEnrolling   ? "enrolling"
            : activity == ModuleActivity::kVerifying ? "verifying"
                                                     : "idle")
        << " answers=" << answers.size();
    return out.str();
  }
};

FingerprintModule::FingerprintModule(FingerprintModuleOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
FingerprintModule::~FingerprintModule() = default;
FingerprintModule::FingerprintModule(FingerprintModule&&) noexcept = default;
FingerprintModule& FingerprintModule::operator=(FingerprintModule&&) noexcept = default;

void FingerprintModule::OnConnect() {
  std::lock_guard lock(impl_->mutex);
  impl_->connected = true;
  impl_->Trace("connected to the host");
}

void FingerprintModule::OnDisconnect() {
  std::lock_guard lock(impl_->mutex);
  impl_->connected = false;
  impl_->pinVerified = false;
  impl_->answers.clear();
  impl_->StopWork();
  impl_->upgradeOpen = false;
  impl_->Trace("given back to the bridge");
}

bool FingerprintModule::ProbeReady() {
  std::lock_guard lock(impl_->mutex);
  const bool booted = impl_->Ready(impl_->Now());
  if (impl_->faults.neverReady) return false;
  if (impl_->faults.notReadyProbes > 0) {
    --impl_->faults.notReadyProbes;
    return false;
  }
  return booted;
}

void FingerprintModule::OnTransparentWrite(const uint8_t* data, size_t length) {
  std::lock_guard lock(impl_->mutex);
  impl_->OnWrite(data, length);
}

TransparentBlock FingerprintModule::OnTransparentRead() {
  std::lock_guard lock(impl_->mutex);
  return impl_->OnRead();
}

void FingerprintModule::ScriptEnrollTouch(bool good) {
  std::lock_guard lock(impl_->mutex);
  impl_->enrollScript.push_back(good);
}

void FingerprintModule::ScriptMatch(uint8_t slot) {
  std::lock_guard lock(impl_->mutex);
  impl_->verifyScript.push_back({VerifyOutcome::kMatch, slot});
}

void FingerprintModule::ScriptNoMatch() {
  std::lock_guard lock(impl_->mutex);
  impl_->verifyScript.push_back({VerifyOutcome::kNoMatch, 0});
}

void FingerprintModule::ClearScript() {
  std::lock_guard lock(impl_->mutex);
  impl_->enrollScript.clear();
  impl_->verifyScript.clear();
}

void FingerprintModule::SetFaults(const FingerprintFaults& faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults = faults;
}

FingerprintFaults FingerprintModule::Faults() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->faults;
}

void FingerprintModule::PowerCycle() {
  std::lock_guard lock(impl_->mutex);
  impl_->ForgetVolatile();
  impl_->Trace("power cycle");
}

void FingerprintModule::ResetToFactory() {
  std::lock_guard lock(impl_->mutex);
  impl_->Factory();
  impl_->answers.clear();
  impl_->Trace("reset to factory state");
}

std::vector<uint8_t> FingerprintModule::SaveState() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Save();
}

bool FingerprintModule::LoadState(const uint8_t* data, size_t length, std::string& error) {
  std::lock_guard lock(impl_->mutex);
  Flash loaded;
  if (!Impl::Load(data, length, loaded, error)) {
    impl_->Trace("state refused: " + error);
    return false;
  }
  impl_->flash = loaded;
  loaded.pin.fill(0);
  loaded.key.fill(0);
  impl_->ForgetVolatile();
  error.clear();
  impl_->Trace("state loaded");
  return true;
}

FingerprintModuleView FingerprintModule::Inspect() const {
  std::lock_guard lock(impl_->mutex);
  Impl& m = *impl_;
  const milliseconds now = m.Now();
  m.Pump(now);
  FingerprintModuleView v;
  v.connected = m.connected;
  v.ready = m.Ready(now);
  v.pinVerified = m.pinVerified;
  v.pinLocked = m.PinLocked();
  v.wrongPinCount = m.flash.wrongPins;
  for (size_t i = 0; i < kFingerprintSlots; ++i) {
    const Slot& s = m.flash.slots[i];
    v.slots[i].occupied = s.occupied;
    v.slots[i].name.assign(s.name.begin(), s.name.begin() + s.nameLength);
  }
  v.moduleId = m.flash.moduleId;
  v.red = m.flash.red;
  v.green = m.flash.green;
  v.blue = m.flash.blue;
  v.firmwareVersion = m.flash.firmwareVersion;
  v.activity = m.activity;
  v.enrollProgress = m.activity == ModuleActivity::kEnrolling ? m.Percent() : 0;
  v.pendingAnswers = m.answers.size();
  v.handOverNotices = m.handOverNotices;
  return v;
}

std::string FingerprintModule::Describe() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->DescribeLocked(impl_->Now());
}

void FingerprintModule::SetTrace(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->trace = std::move(sink);
}

std::string FingerprintModule::DescribeWriteBlock(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 4) return "write (" + std::to_string(length) + " bytes)";
  if (data[0] == 0xFF && data[1] == 0x0E) return "write hand-over notice";
  const uint8_t* packet = data;
  size_t shown = length;
  std::string head;
  if (data[0] == kSync0 && data[1] == kSync1) {
    const CommandInfo* info = length >= kPacketHeader ? FindCommand(data[3]) : nullptr;
    if (info != nullptr && info->requestLength != 0) shown = std::min(length, info->requestLength);
  } else {
    head = Hex(data, 4) + " | ";
    packet = data + 4;
    shown = std::min<size_t>(Be16(data), length - 4);
  }
  const bool secret = shown >= 4 && SecretRequest(packet[3]);
  const size_t cut = std::min(shown, kTraceBytes);
  std::string text = "write " + head + MaskedPacketHex(packet, cut, secret);
  if (cut < shown) text += " ... (" + std::to_string(shown) + " bytes)";
  return text;
}

std::string FingerprintModule::DescribeReadBlock(const TransparentBlock& block) {
  if (std::equal(kNoAnswerMarker.begin(), kNoAnswerMarker.end(), block.begin())) return "read no answer yet";
  const CommandInfo* info = FindCommand(block[3]);
  const size_t length = info != nullptr ? info->answerLength : 16;
  const size_t cut = std::min(length, kTraceBytes);
  std::string text = "read " + MaskedPacketHex(block.data(), cut, SecretAnswer(block[3]));
  if (cut < length) text += " ... (" + std::to_string(length) + " bytes)";
  return text;
}

}  // namespace emu
