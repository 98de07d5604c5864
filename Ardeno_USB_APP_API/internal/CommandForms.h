// The device library's commands and every form of block the suite's libraries send. Part of the
// library's internal interface: the fingerprint library builds its channel blocks from these
// forms, and the privileged helper passes exactly these forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// A form of block the libraries send: the bytes that name it and the payloads it carries. The
// privileged helper passes exactly these forms (and the table's commands above); the blocks
// built outside the buffer-command layout take their naming bytes from here.
struct Form {
  // Byte 2: a fixed buffer id, a parameter of the caller, or the first byte of the payload
  // signature (which then fills bytes 2-5).
  enum class Id : uint8_t { Fixed, Parameter, Signature };
  uint8_t operation = 0;
  uint8_t mode = 0;
  uint8_t bufferId = 0;
  Id id = Id::Fixed;
  uint8_t cdbLength = 16;
  uint8_t direction = 2;
  uint32_t minLength = 0;  // payload lengths: minLength, minLength + lengthStep, ..., maxLength
  uint32_t maxLength = 0;
  uint32_t lengthStep = 1;
  int16_t function = -1;  // byte 10 when it names the function, else -1
  bool operator==(const Form&) const = default;
};

constexpr Form FormOf(const Command& c) {
  return {c.cdb[0], c.cdb[1], c.cdb[2], Form::Id::Fixed, c.cdbLength, c.direction, c.dataLength, c.dataLength, 1, -1};
}

// The first bytes of a form's block: operation, mode and (when fixed) buffer id.
constexpr std::array<uint8_t, 16> BlockOf(const Form& f) {
  std::array<uint8_t, 16> cdb{};
  cdb[0] = f.operation;
  cdb[1] = f.mode;
  if (f.id == Form::Id::Fixed) cdb[2] = f.bufferId;
  return cdb;
}

namespace form {
using Id = Form::Id;
constexpr uint8_t W = cmd::W, R = cmd::R, kVendor = 0x10;
// The secure unit: its hidden block, its status and its data key (20 bytes in the program form).
inline constexpr Form kHiddenWrite{W, kVendor, 0x21, Id::Fixed, 16, 0, kPayload, kPayload, 1};
inline constexpr Form kHiddenRead{R, kVendor, 0x21, Id::Fixed, 16, 1, kPayload, kPayload, 1};
inline constexpr Form kSecureStatus{R, kVendor, 0x22, Id::Fixed, 16, 1, 20, kPayload, kPayload - 20};
inline constexpr Form kDataKeySet{W, kVendor, 0x25, Id::Fixed, 16, 0, 20, kPayload, kPayload - 20};
// Device information and configuration.
inline constexpr Form kDataKeyGeneration{W, 0x2E, 0x02, Id::Fixed, 16, 0, kPayload, kPayload, 1};
inline constexpr Form kForceRom{W, kVendor, 0, Id::Signature, 12, 2, 0, 0, 1, 0x00};
inline constexpr Form kHardwareReset{W, kVendor, 0, Id::Signature, 16, 2, 0, 0, 1, 0x02};
inline constexpr Form kNvramInfo{R, 0x01, 0x00, Id::Fixed, 12, 1, 128, 128, 1};
inline constexpr Form kMediaConfRead{R, kVendor, 0, Id::Parameter, 16, 1, kPayload, kPayload, 1, 0x06};
inline constexpr uint32_t kMaxConfLength = 0xFFFF;
inline constexpr Form kNvramConfWrite{W, kVendor, 0, Id::Parameter, 16, 0, 1, kMaxConfLength, 1, 0x07};
inline constexpr Form kNvramConfRead{R, kVendor, 0, Id::Parameter, 16, 1, 1, kMaxConfLength, 1, 0x08};
// Sectors: raw transfers of up to 64 sectors, single sectors of the first area and of any area.
inline constexpr uint32_t kSector = 512, kMaxRawLength = 32768;
inline constexpr Form kRawWrite{W, kVendor, 0x27, Id::Fixed, 12, 0, kSector, kMaxRawLength, kSector, 0x49};
inline constexpr Form kRawRead{R, kVendor, 0x27, Id::Fixed, 12, 1, kSector, kMaxRawLength, kSector, 0x49};
inline constexpr Form kSectorWrite{W, kVendor, 0x01, Id::Fixed, 16, 0, kSector, kSector, 1, 0x09};
inline constexpr Form kSectorRead{R, kVendor, 0x01, Id::Fixed, 16, 1, kSector, kSector, 1, 0x0A};
inline constexpr Form kAreaWrite{W, kVendor, 0, Id::Parameter, 16, 0, kSector, kSector, 1, 0x04};
inline constexpr Form kAreaRead{R, kVendor, 0, Id::Parameter, 16, 1, kSector, kSector, 1, 0x05};
// The fingerprint module's channel: writes of one to three blocks, the module probe.
inline constexpr Form kChannelWrite{W, 0x02, 0x05, Id::Fixed, 16, 0, kPayload, 3 * kPayload, kPayload};
inline constexpr Form kModuleProbe{R, 0x06, 0x05, Id::Fixed, 16, 1, kPayload, kPayload, 1};
inline constexpr Form kSoftwareState = FormOf(cmd::kModuleConnect);
inline constexpr Form kAllUnits = FormOf(cmd::kSwitchDisk);
}  // namespace form

// Every form the libraries send.
inline constexpr std::array kForms = {
    FormOf(cmd::kFirmwareVersion),     FormOf(cmd::kPsnWrite),          FormOf(cmd::kPsnRead),
    FormOf(cmd::kBaseInfoWrite),       FormOf(cmd::kBaseInfoRead),      FormOf(cmd::kRandomChallenge),
    FormOf(cmd::kHandshake),           FormOf(cmd::kDeviceId),          FormOf(cmd::kTotalUserCapacity),
    FormOf(cmd::kMaxPartitionCapacity), FormOf(cmd::kAllPartitionsWrite), FormOf(cmd::kAllPartitionsRead),
    FormOf(cmd::kLunNumber),           FormOf(cmd::kEncryptionModeWrite), FormOf(cmd::kVisibilityRead),
    FormOf(cmd::kUserInfoRead),        FormOf(cmd::kRootUserInfoRead),  FormOf(cmd::kVerifyPassword),
    FormOf(cmd::kLogin),               FormOf(cmd::kLogout),            FormOf(cmd::kUserSettingsWrite),
    FormOf(cmd::kChangePassword),      FormOf(cmd::kResetPassword),     FormOf(cmd::kSwitchDisk),
    FormOf(cmd::kLed),                 FormOf(cmd::kReset),             FormOf(cmd::kPowerOnTime),
    FormOf(cmd::kProductFlag),         FormOf(cmd::kTransparentRead),   FormOf(cmd::kTransparentWrite),
    FormOf(cmd::kModuleConnect),       FormOf(cmd::kLockStatus),        form::kHiddenWrite,
    form::kHiddenRead,                 form::kSecureStatus,             form::kDataKeySet,
    form::kDataKeyGeneration,          form::kForceRom,                 form::kHardwareReset,
    form::kNvramInfo,                  form::kMediaConfRead,            form::kNvramConfWrite,
    form::kNvramConfRead,              form::kRawWrite,                 form::kRawRead,
    form::kSectorWrite,                form::kSectorRead,               form::kAreaWrite,
    form::kAreaRead,                   form::kChannelWrite,             form::kModuleProbe,
};

}  // namespace ardeno
