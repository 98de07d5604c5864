// A block the host wrote: where the packet is, whether it is well formed, and what each command does.
#include <algorithm>
#include <sstream>

#include "FingerprintModuleImpl.h"

namespace emu {

using namespace fpmodule;

void FingerprintModule::Impl::OnWrite(const uint8_t* data, size_t length) {
  const milliseconds now = Now();
  Pump(now);
  // Fewer than four bytes can't hold either header form, so the block is dropped without an
  // answer.
  if (data == nullptr || length < 4) {
    Trace("write ignored: block of " + std::to_string(length) + " bytes");
    return;
  }
  // Hand-over notices are counted even while disconnected or rebooting, because this test comes
  // before those checks.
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
  // A one-shot fault: only the next write that gets this far is swallowed.
  if (faults.swallowNext) {
    faults.swallowNext = false;
    Trace("write swallowed by an injected fault");
    return;
  }

  // Locate the packet and the announced answer length.
  const uint8_t* packet = nullptr;
  size_t available = 0;
  size_t packetLength = 0;
  size_t announced = 0;
  // A block starting with the sync bytes is the packet itself; its length comes from the command
  // table when fixed, otherwise from the big-endian length word at offset 4.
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
    // Otherwise the block opens with two big-endian words, packet length then announced answer
    // length, and the packet starts at byte 4.
    packet = data + 4;
    available = length - 4;
    packetLength = Be16(data);
    announced = Be16(data + 2);
  }

  // A new request: whatever ran before is abandoned and unread answers are dropped.
  answers.clear();
  StopWork();

  // With fewer than four bytes available the code can't be read and 0 is used, which only the
  // reject answers carry.
  const uint8_t code = available >= 4 ? packet[3] : 0;
  const CommandInfo* info = FindCommand(code);
  // A known command answers with its table length; an unknown one uses the announced length when
  // it lies in kMinPacket..512, else 9. Example: announced 300 gives 300, announced 2 gives 9.
  const size_t answerLength =
      info != nullptr ? info->answerLength : (announced >= kMinPacket && announced <= 512 ? announced : 9);
  std::ostringstream line;
  line << "request " << (info ? info->name : "?") << " code=0x" << std::hex << int(code) << std::dec
       << " length=" << packetLength << " announced=" << announced;
  Trace(line.str());

  // Every answer to this request is held back until commandDelay after the write; kFormat replaces
  // this with formatDelay.
  const milliseconds at = now + options.commandDelay;
  auto reject = [&](uint8_t verdict, const char* why) {
    Trace(std::string("request rejected: ") + why);
    Queue(code, verdict, kStatusRejected, answerLength, nullptr, 0, at);
  };
  // The length check comes first so every later read of packet bytes stays within what was
  // received.
  if (packetLength < kMinPacket || packetLength > available) return reject(kVerdictMalformed, "length");
  if (packet[0] != kSync0 || packet[1] != kSync1 || packet[2] != 0) return reject(kVerdictMalformed, "sync");
  // The CRC covers everything but the last two bytes and is compared with them read big-endian.
  const uint16_t crc = Crc16Xmodem(packet, packetLength - 2);
  if (crc != Be16(packet + packetLength - 2)) return reject(kVerdictBadCrc, "CRC");
  if (info == nullptr) return reject(kVerdictUnknownCommand, "unknown command");
  const size_t word = Be16(packet + 4);
  // A zero length word is accepted as not given; any other value must match the length the packet
  // was measured at.
  if (word != 0 && word != packetLength) return reject(kVerdictMalformed, "length word");
  if (info->requestLength != 0 && packetLength != info->requestLength) return reject(kVerdictMalformed, "length");
  // The update-data payload is the packet length minus kMinPacket minus one, so these bounds keep
  // it between 1 and kMaxUpdateData bytes.
  if (code == fpcmd::kSendUpdateData &&
      (packetLength < kMinPacket + 2 || packetLength > kMaxUpdateData + kMinPacket + 1)) {
    return reject(kVerdictMalformed, "data length");
  }
  Execute(code, packet, packetLength, now, at);
}

void FingerprintModule::Impl::Execute(uint8_t code, const uint8_t* p, size_t length, milliseconds now, milliseconds at) {
  // When both faults are armed, only refuseNext is spent; refuseCommand stays armed for a later
  // matching command.
  if (faults.refuseNext || (faults.refuseCommand != 0 && code == faults.refuseCommand)) {
    if (faults.refuseNext) {
      faults.refuseNext = false;
    } else {
      faults.refuseCommand = 0;
    }
    Trace("request refused by an injected fault");
    return QueueStatus(code, faults.refuseStatus, at);
  }
  switch (code) {
    case fpcmd::kGetModuleStatus: {
      // Thirteen bytes of payload in a 21-byte answer; bytes 10 to 12 stay zero.
      std::array<uint8_t, 13> status{};
      status[0] = static_cast<uint8_t>(flash.firmwareVersion >> 8);
      status[1] = static_cast<uint8_t>(flash.firmwareVersion & 0xFF);
      status[2] = static_cast<uint8_t>(EnrolledCount());
      status[3] = pinVerified ? 1 : 0;
      status[4] = flash.wrongPins;
      status[5] = PinLocked() ? 1 : 0;
      // A module counts as paired when the first byte of its id is nonzero.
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
      // The PIN length is at p[6] and the PIN bytes follow from p[7]; the field is zero-filled
      // first so a shorter PIN leaves no tail of the old one.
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
      // Checked here so a full module refuses at once; Pump checks again when the last sample
      // arrives.
      if (!LowestFree()) return QueueStatus(code, kStatusNoFreeSlot, at);
      activity = ModuleActivity::kEnrolling;
      goodSamples = 0;
      nextTouchAt = now + options.touchInterval;
      Trace("enrolment started");
      // No answer is queued now: Pump queues progress, failure and completion answers as touches
      // come due.
      return;
    }
    case fpcmd::kVerifyFingerprint: {
      // With nothing enrolled the answer is immediate; otherwise Pump answers once verifyDelay has
      // passed.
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
      // One record per slot at index times kListRecordBytes; empty slots leave their record all
      // zero. Slot numbers in records are 1-based.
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
      // The slot number is 1-based at p[6], the name length at p[8], and the name bytes start at
      // p[9].
      const size_t slot = p[6];
      const size_t n = p[8];
      if (slot < 1 || slot > kFingerprintSlots || n < 1 || n > kSlotNameBytes) {
        return QueueStatus(code, kStatusFailed, at);
      }
      Slot& s = flash.slots[slot - 1];
      // An empty slot gets the progress status rather than success or failure; kDeleteFingerprint
      // answers the same way.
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
      // The payload is the key block followed by the request's flag byte; refusals still echo the
      // flag but leave the key bytes zero.
      const uint8_t flag = p[6];
      std::array<uint8_t, kKeyBlockBytes + 1> data{};
      data[kKeyBlockBytes] = flag;
      if (!pinVerified) return Queue(code, kVerdictOk, kStatusNotAuthorised, 73, data.data(), data.size(), at);
      if (flag > 1) return Queue(code, kVerdictOk, kStatusFailed, 73, data.data(), data.size(), at);
      std::copy(flash.key.begin(), flash.key.end(), data.begin());
      Queue(code, kVerdictOk, kStatusOk, 73, data.data(), data.size(), at);
      // The local copy of the key is wiped once the answer holds its own copy.
      data.fill(0);
      return;
    }
    case fpcmd::kFormat: {
      // Factory leaves the firmware version as it is, so a format does not undo an installed
      // upgrade.
      Factory();
      Trace("formatted to factory state");
      return QueueStatus(code, kStatusOk, now + options.formatDelay);
    }
    // This answer has no payload; the wrong-PIN count travels in the status byte itself.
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
      // Starts a new upgrade: any earlier announced size and received count are discarded.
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
      // The announced size is a big-endian 32-bit value at p[7..10].
      upgradeDeclared = (uint32_t{p[7]} << 24) | (uint32_t{p[8]} << 16) | (uint32_t{p[9]} << 8) | p[10];
      upgradeReceived = 0;
      upgradeInfoSet = true;
      Trace("upgrade of " + std::to_string(upgradeDeclared) + " bytes announced");
      return QueueStatus(code, kStatusOk, at);
    }
    case fpcmd::kSendUpdateData: {
      const uint32_t n = static_cast<uint32_t>(length - kMinPacket - 1);
      // The unsigned subtraction cannot wrap because received never exceeds declared. Example:
      // 1000 declared, 900 received, a 200-byte chunk is refused, a 100-byte one accepted.
      if (!upgradeOpen || !upgradeInfoSet || upgradeDeclared - upgradeReceived < n) {
        return QueueStatus(code, kStatusFailed, at);
      }
      upgradeReceived += n;
      return QueueStatus(code, kStatusOk, at);
    }
    case fpcmd::kReboot: {
      // Only the byte count is checked; an upgrade raises the firmware version by one when the
      // received bytes exactly reach a nonzero announced size.
      if (upgradeOpen && upgradeInfoSet && upgradeDeclared != 0 && upgradeReceived == upgradeDeclared) {
        ++flash.firmwareVersion;
        Trace("upgrade installed");
      }
      // Queued before rebooting is set; OnRead does not check readiness, so this answer can still
      // be read during the reboot.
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
    // Codes reaching here are known, since unknown ones were rejected in OnWrite; they all get a
    // plain success answer below.
    default: break;  // idle and the factory tests: nothing more to do
  }
  QueueStatus(code, kStatusOk, at);
}

void FingerprintModule::Impl::VerifyPin(const uint8_t* p, milliseconds at) {
  // While locked every attempt fails with the progress status and the wrong-PIN count is left as
  // it is.
  if (PinLocked()) {
    pinVerified = false;
    Trace("PIN locked");
    return QueueStatus(fpcmd::kVerifyPin, kStatusProgress, at);
  }
  const size_t n = p[6];
  // Compared over the whole field so that the time taken does not depend on where they differ.
  uint8_t diff = n == flash.pinLength ? 0 : 1;
  for (size_t i = 0; i < kPinFieldBytes; ++i) {
    // Positions past the given length compare as zero, which matches the zero padding that Factory
    // and kChangePin leave in the stored field.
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
  // The count stops at 255 instead of wrapping back to zero.
  if (flash.wrongPins < 0xFF) ++flash.wrongPins;
  Trace("PIN refused, wrong entries " + std::to_string(flash.wrongPins));
  QueueStatus(fpcmd::kVerifyPin, kStatusFailed, at);
}

}  // namespace emu
