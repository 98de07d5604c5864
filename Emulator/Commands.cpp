/*
 * Maps raw command blocks to Cmd values and converts Cmd values to and from their trace names.
 * Classify first sorts by operation code, and only the two buffer codes go further; those need at
 * least 12 bytes before their selector bytes are read. A byte 1 of 0x10 sends them to
 * ClassifyFunction, and byte 1 of 0x01 with byte 2 zero on a read picks the private-inquiry forms.
 * Anything else goes to ClassifyBuffer by group and sub-command, and the direction of every buffer
 * command follows from the operation code alone.
 */
#include "Commands.h"

namespace emu {
namespace {

// Indexed by the numeric value of Cmd, so the entries must keep the enum's order. The assertion
// below catches a count mismatch but not two swapped entries.
constexpr std::string_view kNames[] = {
    "unknown",
    "test-unit-ready",
    "inquiry",
    "read-capacity",
    "read10",
    "write10",
    "vendor-read",
    "vendor-write",
    "private-inquiry",
    "private-inquiry-long",
    "nvram-identity",
    "port-id-2",
    "force-rom",
    "hardware-reset",
    "media-config-read",
    "nvram-write",
    "nvram-read",
    "vcd-write",
    "vcd-read",
    "data-area-write",
    "data-area-read",
    "raw-read",
    "raw-write",
    "hidden-write",
    "hidden-read",
    "dek-set",
    "status-read",
    "fw-version",
    "psn-write",
    "psn-read",
    "base-info-write",
    "base-info-read",
    "challenge",
    "handshake",
    "device-id",
    "total-capacity",
    "max-partition",
    "lun-table-write",
    "lun-table-read",
    "lun-number",
    "encryption-mode-write",
    "visibility-read",
    "data-key-generate",
    "user-info-read",
    "root-info-read",
    "verify-password",
    "login",
    "logout",
    "user-settings-write",
    "change-password",
    "reset-password",
    "switch",
    "led",
    "reset",
    "power-on-time",
    "product-flag",
    "transparent-read",
    "transparent-write",
    "module-switch",
    "lock-status",
    "error-status",
    "module-status",
};
static_assert(std::size(kNames) == static_cast<size_t>(Cmd::kCount));

constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;
constexpr uint8_t kTag = 0x4F;

// Buffer layout: byte 1 sub-command, byte 2 group.
Cmd ClassifyBuffer(uint8_t op, uint8_t group, uint8_t sub) {
  const bool in = op == kReadBuffer;
  switch (group) {
    case 1:
      switch (sub) {
        case 0x01: return in ? Cmd::kFwVersion : Cmd::kUnknown;
        case 0x02: return in ? Cmd::kUnknown : Cmd::kPsnWrite;
        case 0x03: return in ? Cmd::kPsnRead : Cmd::kUnknown;
        case 0x04: return in ? Cmd::kUnknown : Cmd::kBaseInfoWrite;
        case 0x05: return in ? Cmd::kBaseInfoRead : Cmd::kUnknown;
        case 0x06: return in ? Cmd::kChallenge : Cmd::kUnknown;
        case 0x07: return in ? Cmd::kUnknown : Cmd::kHandshake;
        case 0x08: return in ? Cmd::kDeviceId : Cmd::kUnknown;
      }
      break;
    case 2:
      switch (sub) {
        case 0x01: return in ? Cmd::kTotalCapacity : Cmd::kUnknown;
        case 0x02: return in ? Cmd::kMaxPartition : Cmd::kUnknown;
        case 0x03: return in ? Cmd::kUnknown : Cmd::kLunTableWrite;
        case 0x04: return in ? Cmd::kLunTableRead : Cmd::kUnknown;
        case 0x05: return in ? Cmd::kLunNumber : Cmd::kUnknown;
        case 0x06: return in ? Cmd::kUnknown : Cmd::kEncryptionModeWrite;
        case 0x07: return in ? Cmd::kVisibilityRead : Cmd::kUnknown;
        case 0x2E: return in ? Cmd::kUnknown : Cmd::kDataKeyGenerate;
      }
      break;
    case 3:
      switch (sub) {
        case 0x01: return in ? Cmd::kUnknown : Cmd::kVerifyPassword;
        case 0x02: return in ? Cmd::kUnknown : Cmd::kLogin;
        case 0x03: return in ? Cmd::kUnknown : Cmd::kLogout;
        case 0x04: return in ? Cmd::kUnknown : Cmd::kUserSettingsWrite;
        case 0x05: return in ? Cmd::kUserInfoRead : Cmd::kUnknown;
        case 0x06: return in ? Cmd::kUnknown : Cmd::kChangePassword;
        case 0x07: return in ? Cmd::kUnknown : Cmd::kResetPassword;
        case 0x09: return in ? Cmd::kUnknown : Cmd::kSwitch;
        case 0x0A: return in ? Cmd::kRootInfoRead : Cmd::kUnknown;
      }
      break;
    case 4:
      switch (sub) {
        case 0x01: return in ? Cmd::kUnknown : Cmd::kLed;
        case 0x02: return in ? Cmd::kUnknown : Cmd::kReset;
        case 0x03: return in ? Cmd::kPowerOnTime : Cmd::kUnknown;
        case 0x04: return in ? Cmd::kUnknown : Cmd::kProductFlag;
      }
      break;
    case 5:
      switch (sub) {
        case 0x01: return in ? Cmd::kTransparentRead : Cmd::kUnknown;
        case 0x02: return in ? Cmd::kUnknown : Cmd::kTransparentWrite;
        case 0x03: return in ? Cmd::kUnknown : Cmd::kModuleSwitch;
        case 0x04: return in ? Cmd::kLockStatus : Cmd::kUnknown;
        case 0x05: return in ? Cmd::kErrorStatus : Cmd::kUnknown;
        case 0x06: return in ? Cmd::kModuleStatus : Cmd::kUnknown;
      }
      break;
  }
  return Cmd::kUnknown;
}

// Function layout: byte 1 = 0x10; byte 9, 10, 11 select the function.
Cmd ClassifyFunction(uint8_t op, std::span<const uint8_t> cdb) {
  // Only operation code 0x3C counts as data-in; 0x3B gives the write variants.
  const bool in = op == kReadBuffer;
  const uint8_t b2 = cdb[2], b9 = cdb[9], b10 = cdb[10], b11 = cdb[11];
  // Handles blocks whose byte 11 is the 0x4F tag. Raw transfers need byte 2 to be 0x27 and accept
  // either direction. The virtual-CD pair is told apart by byte 10 and must match the direction.
  // Every other tagged command needs byte 9 to be 0xE0 and is picked by byte 10.
  if (b11 == kTag) {
    if (b9 == 0x00 && b10 == 0x49 && b2 == 0x27) return in ? Cmd::kRawRead : Cmd::kRawWrite;
    if (b9 == 0x00 && b10 == 0x09 && !in) return Cmd::kVcdWrite;
    if (b9 == 0x00 && b10 == 0x0A && in) return Cmd::kVcdRead;
    if (b9 != 0xE0) return Cmd::kUnknown;
    switch (b10) {
      case 0x00: return in ? Cmd::kUnknown : Cmd::kForceRom;
      case 0x02: return in ? Cmd::kUnknown : Cmd::kHardwareReset;
      case 0x04: return in ? Cmd::kUnknown : Cmd::kDataAreaWrite;
      case 0x05: return in ? Cmd::kDataAreaRead : Cmd::kUnknown;
      case 0x06: return in ? Cmd::kMediaConfigRead : Cmd::kUnknown;
      case 0x07: return in ? Cmd::kUnknown : Cmd::kNvramWrite;
      case 0x08: return in ? Cmd::kNvramRead : Cmd::kUnknown;
    }
    return Cmd::kUnknown;
  }
  // Untagged function commands need bytes 10 and 11 both zero and are picked by byte 2. The hidden
  // pair is the only one valid in both directions.
  if (b11 != 0 || b10 != 0) return Cmd::kUnknown;
  switch (b2) {
    case 0x00: return in && cdb[8] == 0x80 ? Cmd::kPrivateInquiryLong : Cmd::kUnknown;
    case 0x21: return in ? Cmd::kHiddenRead : Cmd::kHiddenWrite;
    case 0x22: return in ? Cmd::kStatusRead : Cmd::kUnknown;
    case 0x25: return in ? Cmd::kUnknown : Cmd::kDekSet;
  }
  return Cmd::kUnknown;
}

}  // namespace

std::string_view CmdName(Cmd cmd) {
  const auto i = static_cast<size_t>(cmd);
  // Any value past the table, such as kCount, is named "unknown".
  return i < std::size(kNames) ? kNames[i] : kNames[0];
}

Cmd CmdByName(std::string_view name) {
  // The search starts past "unknown" so only real commands match. An unmatched name, "unknown"
  // included, gives kUnknown.
  for (size_t i = 1; i < std::size(kNames); ++i) {
    if (kNames[i] == name) return static_cast<Cmd>(i);
  }
  return Cmd::kUnknown;
}

Cmd Classify(std::span<const uint8_t> cdb) {
  if (cdb.empty()) return Cmd::kUnknown;
  const uint8_t op = cdb[0];
  // Standard and sector opcodes are recognised from byte 0 alone, whatever the block length.
  switch (op) {
    case 0x00: return Cmd::kTestUnitReady;
    case 0x12: return Cmd::kInquiry;
    case 0x25: return Cmd::kReadCapacity;
    case 0x28: return Cmd::kRead10;
    case 0x2A: return Cmd::kWrite10;
    case 0xE8: return Cmd::kVendorRead;
    case 0xEA: return Cmd::kVendorWrite;
    case kWriteBuffer:
    case kReadBuffer: break;
    default: return Cmd::kUnknown;
  }
  if (cdb.size() < 12) return Cmd::kUnknown;
  if (cdb[1] == 0x10) return ClassifyFunction(op, cdb);
  // Applies only on a read. If byte 4 is 0xFF, byte 7 equal to 1 selects the NVRAM identity,
  // otherwise byte 8 equal to 0x80 selects port ID 2, otherwise nothing matches. Any other byte 4
  // gives the plain private inquiry.
  if (cdb[1] == 0x01 && cdb[2] == 0x00 && op == kReadBuffer) {
    if (cdb[4] == 0xFF) {
      if (cdb[7] == 0x01) return Cmd::kNvramIdentity;
      if (cdb[8] == 0x80) return Cmd::kPortId2;
      return Cmd::kUnknown;
    }
    return Cmd::kPrivateInquiry;
  }
  // Mind the argument order here: byte 2 is passed as the group and byte 1 as the sub-command.
  return ClassifyBuffer(op, cdb[2], cdb[1]);
}

}  // namespace emu
