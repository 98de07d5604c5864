/*
 * Emulates a fingerprint module that answers framed requests with framed answers over transparent
 * writes and reads. A write is parsed and checked in OnWrite, Execute acts on it and Queue builds
 * CRC-protected answers with release times. Enrolment and verification run over time in Pump,
 * which every write, read and Inspect call runs first. Each read hands out at most one due answer,
 * or the no-answer marker. Scripts and injected faults steer outcomes and timing. Flash holds what
 * survives a power cycle and is saved and loaded, and every public call holds the impl mutex.
 */
#include "FingerprintModule.h"

#include <algorithm>
#include <random>
#include <sstream>

#include "Deploy/Deployment.h"
#include "FingerprintModuleImpl.h"

namespace emu {

using namespace fpmodule;

// Starts at 0 and shifts MSB first with polynomial 0x1021, with no final XOR; null data gives 0
// for any length.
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

namespace fpmodule {

// Columns are code, request length, answer length and trace name; a request length of 0 means
// variable, so the packet's length word decides.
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

// A linear scan that returns the first entry with the code, or null for an unknown code.
const CommandInfo* FindCommand(uint8_t code) {
  for (const CommandInfo& info : kCommands) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

}  // namespace fpmodule

FingerprintModule::Impl::Impl(FingerprintModuleOptions o) : options(std::move(o)) {
  // Without a supplied clock the steady clock is used, counted in milliseconds.
  if (!options.now) {
    options.now = [] {
      return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    };
  }
  if (!options.random) {
    // Without a supplied source each byte is the low byte of one random_device draw.
    options.random = [](uint8_t* out, size_t n) {
      std::random_device device;
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(device() & 0xFF);
    };
  }
  // At least one good touch is always needed to finish an enrolment.
  if (options.enrollSamples == 0) options.enrollSamples = 1;
  // Set before Factory, which keeps the firmware version as it is.
  flash.firmwareVersion = options.firmwareVersion;
  Factory();
}

std::string FingerprintModule::Impl::FactoryPin() const {
  // The options' PIN wins when set; otherwise the deployment's factory password is used, cut to
  // the PIN field.
  std::string pin = options.factoryPin.empty() ? deploy::Get().factoryPassword : options.factoryPin;
  if (pin.size() > kPinFieldBytes) pin.resize(kPinFieldBytes);
  return pin;
}

void FingerprintModule::Impl::Factory() {
  const std::string pin = FactoryPin();
  flash.pin.fill(0);
  std::copy(pin.begin(), pin.end(), flash.pin.begin());
  flash.pinLength = static_cast<uint8_t>(pin.size());
  flash.wrongPins = 0;
  flash.moduleId.fill(0);
  // Each factory reset draws a fresh key, so data tied to the old key can't be unlocked after a
  // format.
  options.random(flash.key.data(), flash.key.size());
  flash.slots = {};
  flash.red = flash.green = flash.blue = LedState::kOff;
  pinVerified = false;
  // Pending answers are left in place; ResetToFactory clears them itself, and a format request has
  // already cleared them in OnWrite.
  StopWork();
  upgradeOpen = false;
}

void FingerprintModule::Impl::StopWork() {
  activity = ModuleActivity::kIdle;
  goodSamples = 0;
}

// Clears everything outside flash, scripts and the hand-over count included, as after power loss;
// OnDisconnect clears less.
void FingerprintModule::Impl::ForgetVolatile() {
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

bool FingerprintModule::Impl::Ready(milliseconds now) {
  // A reboot ends lazily: the first check at or after rebootUntil clears the flag.
  if (rebooting && now >= rebootUntil) rebooting = false;
  return !rebooting;
}

size_t FingerprintModule::Impl::EnrolledCount() const {
  return static_cast<size_t>(std::count_if(flash.slots.begin(), flash.slots.end(),
                                           [](const Slot& s) { return s.occupied; }));
}

std::optional<size_t> FingerprintModule::Impl::LowestOccupied() const {
  for (size_t i = 0; i < flash.slots.size(); ++i) {
    if (flash.slots[i].occupied) return i;
  }
  return std::nullopt;
}

std::optional<size_t> FingerprintModule::Impl::LowestFree() const {
  for (size_t i = 0; i < flash.slots.size(); ++i) {
    if (!flash.slots[i].occupied) return i;
  }
  return std::nullopt;
}

void FingerprintModule::Impl::Queue(uint8_t code, uint8_t verdict, uint8_t status, size_t total,
                                    const uint8_t* data, size_t dataLength, milliseconds at) {
  // The size is clamped to kMinPacket..the block size. Layout: sync bytes, a zero byte, code,
  // verdict and status, then payload from kPacketHeader, then a big-endian CRC in the last two
  // bytes.
  total = std::clamp<size_t>(total, kMinPacket, sizeof(TransparentBlock));
  Answer a;
  a.bytes.assign(total, 0);
  a.bytes[0] = kSync0;
  a.bytes[1] = kSync1;
  a.bytes[3] = code;
  a.bytes[4] = verdict;
  a.bytes[5] = status;
  // Payload that doesn't fit before the CRC is cut off, not spread into a longer answer.
  const size_t room = total - kMinPacket;
  if (data != nullptr) std::copy_n(data, std::min(dataLength, room), a.bytes.begin() + kPacketHeader);
  const uint16_t crc = Crc16Xmodem(a.bytes.data(), total - 2);
  a.bytes[total - 2] = static_cast<uint8_t>(crc >> 8);
  a.bytes[total - 1] = static_cast<uint8_t>(crc & 0xFF);
  a.releaseAt = at + faults.slowDelay;
  // Held for the standing slowPolls plus the one-shot slowNextPolls, which only this answer uses.
  a.pollsLeft = faults.slowPolls + faults.slowNextPolls;
  faults.slowNextPolls = 0;
  const CommandInfo* info = FindCommand(code);
  std::ostringstream line;
  line << "answer " << (info ? info->name : "?") << " verdict=" << int(verdict) << " status=" << int(status)
       << " bytes=" << total;
  Trace(line.str());
  answers.push_back(std::move(a));
}

void FingerprintModule::Impl::QueueStatus(uint8_t code, uint8_t status, milliseconds at) {
  const CommandInfo* info = FindCommand(code);
  Queue(code, kVerdictOk, status, info ? info->answerLength : 9, nullptr, 0, at);
}

template <class Touch>
std::optional<Touch> FingerprintModule::Impl::NextTouch(std::deque<Touch>& script, Touch automatic) {
  if (!script.empty()) {
    const Touch touch = script.front();
    script.pop_front();
    return touch;
  }
  if (options.autoTouch) return automatic;
  return std::nullopt;
}

void FingerprintModule::Impl::Pump(milliseconds now) {
  Ready(now);
  // Loops so that all touches due since the last pump are handled, each answer stamped with its
  // own scheduled time. Example: interval 100, nextTouchAt 1000, now 1250 handles touches at 1000,
  // 1100 and 1200 and leaves nextTouchAt at 1300.
  while (activity == ModuleActivity::kEnrolling && now >= nextTouchAt) {
    const std::optional<bool> touch = NextTouch(enrollScript, true);
    if (!touch) {  // waiting for a finger: the next scripted touch counts from now
      nextTouchAt = now;
      break;
    }
    const milliseconds at = nextTouchAt;
    nextTouchAt += options.touchInterval;
    // A rejected touch still uses up its interval but adds no good sample.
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
    // The slot is reset before being marked occupied, so a new print starts with an empty name.
    flash.slots[*slot] = Slot{};
    flash.slots[*slot].occupied = true;
    // The slot is reported 1-based.
    const uint8_t data[2] = {static_cast<uint8_t>(*slot + 1), 0};
    Trace("enrolment complete in slot " + std::to_string(*slot + 1));
    Queue(fpcmd::kEnroll, kVerdictOk, kStatusOk, 10, data, sizeof data, at);
  }
  if (activity == ModuleActivity::kVerifying && now >= nextTouchAt) {
    const std::optional<size_t> first = LowestOccupied();
    const std::optional<ScriptedMatch> touch =
        NextTouch(verifyScript, ScriptedMatch{VerifyOutcome::kMatch, static_cast<uint8_t>(first ? *first + 1 : 0)});
    // With no touch yet, verification stays active and is checked again on every later pump.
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

TransparentBlock FingerprintModule::Impl::OnRead() {
  const milliseconds now = Now();
  Pump(now);
  TransparentBlock block{};
  if (answers.empty()) {
    std::copy(kNoAnswerMarker.begin(), kNoAnswerMarker.end(), block.begin());
    return block;
  }
  Answer& a = answers.front();
  // Both holds apply: a polled-out answer still waits for its release time, and every read during
  // the hold spends one poll.
  if (a.pollsLeft > 0 || now < a.releaseAt) {
    if (a.pollsLeft > 0) --a.pollsLeft;
    std::copy(kNoAnswerMarker.begin(), kNoAnswerMarker.end(), block.begin());
    return block;
  }
  std::copy(a.bytes.begin(), a.bytes.end(), block.begin());
  const size_t n = a.bytes.size();
  const bool completion = a.bytes[3] == fpcmd::kEnroll && a.bytes[5] == kStatusOk;
  // The queued copy is wiped before it is dropped; only the returned block keeps the bytes.
  std::fill(a.bytes.begin(), a.bytes.end(), 0);
  answers.pop_front();
  // kCompletion corrupts only a successful enrolment answer; every fault mode but kAlways is spent
  // by one corruption.
  if (faults.responseCrc != CrcFault::kNone && (faults.responseCrc != CrcFault::kCompletion || completion)) {
    // Flips the low CRC byte, so the answer fails its CRC check.
    block[n - 1] ^= 0xFF;
    Trace("answer CRC corrupted");
    if (faults.responseCrc != CrcFault::kAlways) faults.responseCrc = CrcFault::kNone;
  }
  return block;
}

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
  // Unlike a power cycle, a disconnect keeps the scripts, the hand-over count and any running
  // reboot.
  impl_->StopWork();
  impl_->upgradeOpen = false;
  impl_->Trace("given back to the bridge");
}

bool FingerprintModule::ProbeReady() {
  std::lock_guard lock(impl_->mutex);
  // Ready runs first so a finished reboot is noted even when a fault makes the probe answer false.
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
  return fpmodule::SaveFlash(impl_->flash);
}

bool FingerprintModule::LoadState(const uint8_t* data, size_t length, std::string& error) {
  std::lock_guard lock(impl_->mutex);
  fpmodule::Flash loaded;
  // The state is checked into a temporary first, so a refused load leaves the module unchanged.
  if (!fpmodule::LoadFlash(data, length, loaded, error)) {
    impl_->Trace("state refused: " + error);
    return false;
  }
  impl_->flash = loaded;
  // The temporary's PIN and key are wiped once copied into the module.
  loaded.pin.fill(0);
  loaded.key.fill(0);
  // A load acts like a power cycle: the module is left disconnected with no answers, scripts or
  // session.
  impl_->ForgetVolatile();
  error.clear();
  impl_->Trace("state loaded");
  return true;
}

void FingerprintModule::SetTrace(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(impl_->mutex);
  impl_->trace = std::move(sink);
}

}  // namespace emu
