/*
 * Reads and writes the records kept in the disk's hidden security area. The area is read as a
 * 512-byte block holding three tagged records at fixed offsets: a password, a module id and a
 * reset flag. A record counts as present only when its eight-byte tag matches kTag. Writers
 * rebuild the area so that a record they do not change is carried over from the block as read.
 * Each buffer that holds these bytes is wiped on leaving scope through ClearedOnExit.
 */
#include "Device/HiddenRecords.h"

#include <algorithm>
#include <cstring>

#include "AES/SecureClear.h"
#include "Ardeno_USB_APP_API.h"
#include "Func/MyFunc.h"

namespace appcore {
namespace {

constexpr char kTag[8] = {'D', 'U', 'L', 'K', '_', 'Q', 'I', 'V'};
// Layout: tag at 0 and password from 8; tag at 40 and module id from 48; tag at 112 and reset flag
// at 120.
constexpr size_t kPasswordTag = 0;
constexpr size_t kPasswordAt = 8;
constexpr size_t kIdTag = 40;
constexpr size_t kIdAt = 48;
constexpr size_t kResetTag = 112;
constexpr size_t kResetFlagAt = 120;
constexpr size_t kRecordsBytes = 112;
constexpr size_t kBlockBytes = 512;

bool HasTag(const unsigned char* block, size_t at) { return std::memcmp(block + at, kTag, sizeof kTag) == 0; }

// The hidden block, cleared when it goes.
struct Block {
  unsigned char bytes[kBlockBytes] = {};
  // Declared after bytes, so it is built once the array exists.
  ClearedOnExit clear{"HiddenRecords", bytes, sizeof bytes};
  unsigned Read(char letter) { return ReadSecurityHiddenByLetterA_ArdenoAPI(letter, bytes); }
};

}  // namespace

unsigned GetHiddenInfo(char letter, unsigned char* out, int which) {
  // A missing tag gives its own code for each record kind, so callers can tell an empty record
  // from a failed read.
  if (out == nullptr || (which != kHiddenPassword && which != kHiddenModuleId)) return kHiddenReadFailed;
  Block block;
  if (block.Read(letter) != kErrSuccess) return kHiddenReadFailed;
  if (which == kHiddenPassword) {
    if (!HasTag(block.bytes, kPasswordTag)) return kHiddenNoPassword;
    std::memcpy(out, block.bytes + kPasswordAt, kHiddenPasswordBytes);
  } else {
    if (!HasTag(block.bytes, kIdTag)) return kHiddenNoModuleId;
    std::memcpy(out, block.bytes + kIdAt, kHiddenModuleIdBytes);
  }
  return kErrSuccess;
}

unsigned SetHiddenInfo(char letter, const unsigned char* data, int which) {
  if (data == nullptr || (which != kHiddenPassword && which != kHiddenModuleId)) return kErrBadParam;
  // Only the first 112 bytes, the password and module id records, are written; the reset record
  // lies beyond them.
  unsigned char records[kRecordsBytes] = {};
  const ClearedOnExit clear("SetHiddenInfo", records, sizeof records);
  if (which == kHiddenPassword) {
    std::memcpy(records + kPasswordTag, kTag, sizeof kTag);
    // The password is copied up to its first zero byte, so the rest of the field stays zero.
    const auto* end = std::find(data, data + kHiddenPasswordBytes, 0);
    std::memcpy(records + kPasswordAt, data, static_cast<size_t>(end - data));
    unsigned char id[kHiddenModuleIdBytes] = {};
    const unsigned other = GetHiddenInfo(letter, id, kHiddenModuleId);
    // The other record is read so the write can keep it. If it is absent, its tag stays zero and
    // it stays absent; a failed read stops before anything is written.
    if (other == kHiddenReadFailed) return kHiddenReadFailed;
    if (other == kErrSuccess) {
      std::memcpy(records + kIdTag, kTag, sizeof kTag);
      std::memcpy(records + kIdAt, id, sizeof id);
    }
  } else {
    unsigned char password[kHiddenPasswordBytes] = {};
    const ClearedOnExit clearPassword("SetHiddenInfo", password, sizeof password);
    const unsigned other = GetHiddenInfo(letter, password, kHiddenPassword);
    if (other == kHiddenReadFailed) return kHiddenReadFailed;
    if (other == kErrSuccess) {
      std::memcpy(records + kPasswordTag, kTag, sizeof kTag);
      std::memcpy(records + kPasswordAt, password, sizeof password);
    }
    std::memcpy(records + kIdTag, kTag, sizeof kTag);
    std::memcpy(records + kIdAt, data, kHiddenModuleIdBytes);
  }
  return WriteSecurityHiddenByLetterA_ArdenoAPI(letter, records, static_cast<int>(sizeof records));
}

unsigned SetHiddenPassword(char letter, const std::string& password) {
  unsigned char field[kHiddenPasswordBytes] = {};
  const ClearedOnExit clear("SetHiddenPassword", field, sizeof field);
  // A longer password is cut to the field size; a shorter one is padded with zeros.
  std::memcpy(field, password.data(), std::min(password.size(), sizeof field));
  return SetHiddenInfo(letter, field, kHiddenPassword);
}

unsigned SetIsResetPWDFromHiddenInfo(char letter, unsigned char flag) {
  Block block;
  if (block.Read(letter) != kErrSuccess) return kHiddenReadFailed;
  // Writes 121 bytes, from the start through the flag, so the password and module id records go
  // back exactly as they were read.
  std::memcpy(block.bytes + kResetTag, kTag, sizeof kTag);
  block.bytes[kResetFlagAt] = flag;
  return WriteSecurityHiddenByLetterA_ArdenoAPI(letter, block.bytes, static_cast<int>(kResetFlagAt + 1));
}

unsigned GetIsResetPWDFromHiddenInfo(char letter, unsigned char& flag) {
  Block block;
  if (block.Read(letter) != kErrSuccess) return kHiddenReadFailed;
  // An untagged reset record returns an error and leaves flag unchanged.
  if (!HasTag(block.bytes, kResetTag)) return kHiddenNoModuleId;
  flag = block.bytes[kResetFlagAt];
  return kErrSuccess;
}

}  // namespace appcore
