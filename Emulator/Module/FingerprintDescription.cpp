// What the module shows of itself: the trace line, the view and the wire-trace texts of the
// transparent blocks, with the PIN and the key block masked.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "FingerprintModuleImpl.h"

namespace emu {

using namespace fpmodule;

namespace {

// Space-separated uppercase pairs, for example {0x0A, 0xFF} gives "0A FF"; four chars hold two
// digits and the terminator.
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

// kOff, and any value not listed, reads as "off".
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

// A secret packet shows its header in hex and " **" for every later byte, CRC included. Example: a
// 26-byte PIN request shows kPacketHeader bytes and then 26 minus kPacketHeader stars.
std::string MaskedPacketHex(const uint8_t* packet, size_t length, bool secret) {
  std::string out = Hex(packet, secret ? std::min(length, kPacketHeader) : length);
  for (size_t i = kPacketHeader; secret && i < length; ++i) out += " **";
  return out;
}

constexpr size_t kTraceBytes = 96;  // hex shown of one block before it is cut short

}  // namespace

// Expects the caller to hold the mutex, as Describe does. It calls Ready, which can end a finished
// reboot, but does not run Pump.
std::string FingerprintModule::Impl::DescribeLocked(milliseconds now) {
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
      // Bytes outside printable ASCII appear as '?' so the trace stays on one line.
      out << ((c >= 0x20 && c < 0x7F) ? c : '?');
    }
    out << '"';
    first = false;
  }
  out << "] id=";
  if (flash.moduleId[0] == 0) {
    out << "(none)";
  } else {
    // Only the first four id bytes are shown.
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

// Pumps first so the view includes every touch that came due by now; Inspect is const but changes
// the module through impl_.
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
    // Only the stored name length is copied, so the zero padding after the name is left out.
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

// Finds the packet as OnWrite does, without the module or its lock, and only for text.
std::string FingerprintModule::DescribeWriteBlock(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 4) return "write (" + std::to_string(length) + " bytes)";
  if (data[0] == 0xFF && data[1] == 0x0E) return "write hand-over notice";
  const uint8_t* packet = data;
  size_t shown = length;
  std::string head;
  if (data[0] == kSync0 && data[1] == kSync1) {
    const CommandInfo* info = length >= kPacketHeader ? FindCommand(data[3]) : nullptr;
    // A fixed-length command shows just its table length; a variable one shows the whole block.
    if (info != nullptr && info->requestLength != 0) shown = std::min(length, info->requestLength);
  } else {
    head = Hex(data, 4) + " | ";
    packet = data + 4;
    // In the wrapped form the length word decides how much to show, never more than the block
    // holds after its four-byte prefix.
    shown = std::min<size_t>(Be16(data), length - 4);
  }
  // Masking needs the code byte, so a packet under four bytes is shown plainly.
  const bool secret = shown >= 4 && SecretRequest(packet[3]);
  const size_t cut = std::min(shown, kTraceBytes);
  std::string text = "write " + head + MaskedPacketHex(packet, cut, secret);
  // A cut block ends with its full size so the trace still shows how long it was.
  if (cut < shown) text += " ... (" + std::to_string(shown) + " bytes)";
  return text;
}

std::string FingerprintModule::DescribeReadBlock(const TransparentBlock& block) {
  // Only the marker's prefix is compared; the rest of the block is not looked at.
  if (std::equal(kNoAnswerMarker.begin(), kNoAnswerMarker.end(), block.begin())) return "read no answer yet";
  const CommandInfo* info = FindCommand(block[3]);
  // The answer's length comes from its code; an unknown code is shown as 16 bytes.
  const size_t length = info != nullptr ? info->answerLength : 16;
  const size_t cut = std::min(length, kTraceBytes);
  std::string text = "read " + MaskedPacketHex(block.data(), cut, SecretAnswer(block[3]));
  if (cut < length) text += " ... (" + std::to_string(length) + " bytes)";
  return text;
}

}  // namespace emu
