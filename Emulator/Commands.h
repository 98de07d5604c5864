// The commands the bridge understands, how a command block is recognised, and the shape of a
// command and its answer as they cross the USB link.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

enum class Cmd : uint8_t {
  kUnknown,
  // Standard and sector commands.
  kTestUnitReady,
  kInquiry,
  kReadCapacity,
  kRead10,
  kWrite10,
  kVendorRead,
  kVendorWrite,
  // Identity and configuration (function layout).
  kPrivateInquiry,
  kPrivateInquiryLong,
  kNvramIdentity,
  kPortId2,
  kForceRom,
  kHardwareReset,
  kMediaConfigRead,
  kNvramWrite,
  kNvramRead,
  kVcdWrite,
  kVcdRead,
  kDataAreaWrite,
  kDataAreaRead,
  kRawRead,
  kRawWrite,
  kHiddenWrite,
  kHiddenRead,
  kDekSet,
  kStatusRead,
  // Group 1: device identity.
  kFwVersion,
  kPsnWrite,
  kPsnRead,
  kBaseInfoWrite,
  kBaseInfoRead,
  kChallenge,
  kHandshake,
  kDeviceId,
  // Group 2: units.
  kTotalCapacity,
  kMaxPartition,
  kLunTableWrite,
  kLunTableRead,
  kLunNumber,
  kEncryptionModeWrite,
  kVisibilityRead,
  kDataKeyGenerate,
  // Group 3: users.
  kUserInfoRead,
  kRootInfoRead,
  kVerifyPassword,
  kLogin,
  kLogout,
  kUserSettingsWrite,
  kChangePassword,
  kResetPassword,
  kSwitch,
  // Group 4: device control.
  kLed,
  kReset,
  kPowerOnTime,
  kProductFlag,
  // Group 5: transparent channel and lock status.
  kTransparentRead,
  kTransparentWrite,
  kModuleSwitch,
  kLockStatus,
  kErrorStatus,
  kModuleStatus,
  kCount,
};

// The command's name in traces, fault rules and the control protocol ("login", "read10").
std::string_view CmdName(Cmd cmd);
// The command of a name; kUnknown when there is none.
Cmd CmdByName(std::string_view name);
// Recognises a command block by its operation code and selector bytes only; whether the other
// bytes, the direction and the length fit is checked when it runs.
Cmd Classify(std::span<const uint8_t> cdb);

// SCSI sense keys and additional sense codes the bridge answers with.
namespace sense {
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kMediumError = 0x03;
constexpr uint8_t kHardwareError = 0x04;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kDataProtect = 0x07;
constexpr uint8_t kAbortedCommand = 0x0B;
}  // namespace sense

struct Sense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

// Illegal request: operation code not known.
constexpr Sense kSenseBadOpcode{sense::kIllegalRequest, 0x20, 0x00};
// Illegal request: a field of the command block does not fit.
constexpr Sense kSenseBadCdbField{sense::kIllegalRequest, 0x24, 0x00};
// Illegal request: the data length or direction does not fit the command.
constexpr Sense kSenseBadLength{sense::kIllegalRequest, 0x1A, 0x00};
// Illegal request: the payload is not what the command takes (signature, checksum, fields).
constexpr Sense kSenseBadParameter{sense::kIllegalRequest, 0x26, 0x00};
// Illegal request: block address out of range.
constexpr Sense kSenseBadAddress{sense::kIllegalRequest, 0x21, 0x00};
// Illegal request: the addressed unit is not presented.
constexpr Sense kSenseNoUnit{sense::kIllegalRequest, 0x25, 0x00};
// Illegal request: the command is not allowed in the bridge's present state.
constexpr Sense kSenseSequence{sense::kIllegalRequest, 0x2C, 0x00};
// Data protect: access not authorised (wrong password, locked account, closed secure unit,
// challenge mismatch).
constexpr Sense kSenseNotAuthorised{sense::kDataProtect, 0x74, 0x71};
// Data protect: the unit is write-protected.
constexpr Sense kSenseWriteProtected{sense::kDataProtect, 0x27, 0x00};
// Medium error: the backing file failed.
constexpr Sense kSenseMediumError{sense::kMediumError, 0x11, 0x00};
// Hardware error: internal target failure (the injected check condition).
constexpr Sense kSenseInjected{sense::kHardwareError, 0x44, 0x00};

// Direction codes, as the platform numbers them.
constexpr uint8_t kDirOut = 0;
constexpr uint8_t kDirIn = 1;
constexpr uint8_t kDirNone = 2;

// One command as it reaches the bridge.
struct WireCommand {
  uint8_t lun = 0;  // the unit whose handle carried the command
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 0;
  uint8_t direction = kDirNone;
  uint32_t length = 0;
  std::span<const uint8_t> dataOut;  // `length` bytes for a data-out command
};

// What happens to the disk's presentation after a command.
enum class Effect : uint8_t { kNone, kReenumerate, kUnplug };

// The bridge's answer.
struct WireAnswer {
  bool transferFailed = false;  // nothing came back over the link
  uint8_t status = 0;           // 0 GOOD, 2 CHECK CONDITION
  Sense sense;
  std::vector<uint8_t> dataIn;  // for a good data-in command: exactly the length asked for
  std::string detail;           // the decoded fields for the trace, secrets masked
  Effect effect = Effect::kNone;

  bool Good() const { return !transferFailed && status == 0; }
};

}  // namespace emu
