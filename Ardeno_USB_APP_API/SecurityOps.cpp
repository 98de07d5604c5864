// Users, passwords, lock status and the plain unit switch.
#include <cstring>
#include <functional>
#include <string_view>

#include "AES/SecureClear.h"
#include "Func/MyFunc.h"
#include "LogTexts.h"
#include "Operations.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {
namespace {

// Builds the user and password payloads for the bridge. Names and passwords go into fixed 32-byte
// fields, and user records are converted between host layout and the wire's big-endian fields.
// Settings changes go through ModifyUser, which reads the user's record, applies a callback and
// sends the record back with the name. Lock status is decoded from a two-byte marker, and the unit
// switch sends a selector and an action byte.
constexpr size_t kField = 32;

// Present and at most one 32-byte field long.
bool TextOk(const char* text) { return text != nullptr && strnlen(text, kField + 1) <= kField; }

// The text is copied without its terminator, so a 32-character text fills the whole field.
void PutText(uint8_t* at, const char* text) { std::memcpy(at, text, strnlen(text, kField)); }

// Bytes 32-147 of the answer hold the record in wire encoding.
constexpr size_t kRecordAt = 32;
constexpr size_t kRecordSize = sizeof(ArdenoDevUserInfo);

void FromWire(const uint8_t* wire, ArdenoDevUserInfo& info) {
  std::memset(&info, 0, sizeof info);
  // The four 32-bit fields at wire bytes 4-19 are then replaced by their big-endian values; every
  // other field keeps its wire offset from the copy.
  std::memcpy(&info, wire, kRecordSize);  // validity and the byte areas as received
  info.timeoutSeconds = LoadBig32(wire + 4);
  info.maxErrorCount = LoadBig32(wire + 8);
  info.bridgeCounter = LoadBig32(wire + 12);
  info.loginState = LoadBig32(wire + 16);
}

void ToWire(const ArdenoDevUserInfo& info, uint8_t* wire) {
  std::memcpy(wire, &info, kRecordSize);
  StoreBig32(wire + 4, info.timeoutSeconds);
  StoreBig32(wire + 8, info.maxErrorCount);
  StoreBig32(wire + 12, info.bridgeCounter);
  StoreBig32(wire + 16, info.loginState);
}

const Command& UserInfoCommand(const char* user) {
  // Only the first four characters are compared, so "rootadmin" also selects the root read.
  return std::string_view(user, strnlen(user, 4)) == "root" ? cmd::kRootUserInfoRead : cmd::kUserInfoRead;
}

unsigned ReadUser(const Target& t, const char* user, ArdenoDevUserInfo& info) {
  Payload answer;
  // The answer buffer is cleared on exit whether or not the read succeeds.
  const ClearedOnExit clear("ReadUser", answer.data(), answer.size());
  const unsigned result = ReadPayload(t, UserInfoCommand(user), answer);
  if (result == kErrSuccess) FromWire(answer.data() + kRecordAt, info);
  return result;
}

// Read-modify-write of the user's record; nothing is written when the read fails.
unsigned ModifyUser(const Target& t, const char* user, bool argumentsOk,
                    const std::function<void(ArdenoDevUserInfo&)>& change) {
  if (const unsigned r = Precheck(t, TextOk(user) && argumentsOk); r != kErrSuccess) return r;
  ArdenoDevUserInfo info;
  // Any read failure comes back as kErrInvalidData, not as the read's own code.
  if (ReadUser(t, user, info) != kErrSuccess) return kErrInvalidData;
  change(info);
  // The name goes into bytes 0-31 and the record from byte 32.
  return SendPayload(t, cmd::kUserSettingsWrite, 116, [&](uint8_t* p) {
    PutText(p, user);
    ToWire(info, p + kRecordAt);
  });
}

void SetText(char (&field)[32], const char* text) {
  std::memset(field, 0, sizeof field);
  // The field is zeroed first, so a shorter new text leaves none of the old one behind.
  std::memcpy(field, text, strnlen(text, sizeof field));
}

}  // namespace

unsigned VerifyPassword(const Target& t, const char* user, const char* password) {
  if (const unsigned r = Precheck(t, TextOk(user) && TextOk(password)); r != kErrSuccess) return r;
  // The user goes in bytes 0-31 and the password in bytes 32-63.
  return SendPayload(t, cmd::kVerifyPassword, 64, [&](uint8_t* p) {
    PutText(p, user);
    PutText(p + 32, password);
  });
}

unsigned Login(const Target& t, const char* user, const char* password) {
  if (const unsigned r = Precheck(t, TextOk(user) && TextOk(password)); r != kErrSuccess) return r;
  return SendPayload(t, cmd::kLogin, 64, [&](uint8_t* p) {
    PutText(p, user);
    PutText(p + 32, password);
  });
}

unsigned Logout(const Target& t, const char* user) {
  if (const unsigned r = Precheck(t, TextOk(user)); r != kErrSuccess) return r;
  return SendPayload(t, cmd::kLogout, 32, [&](uint8_t* p) { PutText(p, user); });
}

unsigned ModifyPassword(const Target& t, const char* user, const char* oldPassword, const char* newPassword) {
  if (const unsigned r = Precheck(t, TextOk(user) && TextOk(oldPassword) && TextOk(newPassword)); r != kErrSuccess)
    return r;
  // The user, old password and new password go in consecutive 32-byte fields.
  return SendPayload(t, cmd::kChangePassword, 96, [&](uint8_t* p) {
    PutText(p, user);
    PutText(p + 32, oldPassword);
    PutText(p + 64, newPassword);
  });
}

unsigned ResetUserPassword(const Target& t, const char* user, const char* password) {
  if (const unsigned r = Precheck(t, TextOk(user) && TextOk(password)); r != kErrSuccess) return r;
  return SendPayload(t, cmd::kResetPassword, 64, [&](uint8_t* p) {
    PutText(p, user);
    PutText(p + 32, password);
  });
}

unsigned GetUserInfo(const Target& t, const char* user, ArdenoDevUserInfo* info) {
  if (const unsigned r = Precheck(t, TextOk(user) && info != nullptr); r != kErrSuccess) return r;
  ArdenoDevUserInfo read;
  const unsigned result = ReadUser(t, user, read);
  if (result == kErrSuccess) *info = read;
  return result;
}

unsigned ModifyMaxErrTimes(const Target& t, const char* user, unsigned maxErrors) {
  return ModifyUser(t, user, true, [&](ArdenoDevUserInfo& info) { info.maxErrorCount = maxErrors; });
}

unsigned ModifyTimeOutSec(const Target& t, const char* user, unsigned seconds) {
  return ModifyUser(t, user, true, [&](ArdenoDevUserInfo& info) { info.timeoutSeconds = seconds; });
}

unsigned SetUserInitInfo(const Target& t, const char* user, const char* text) {
  return ModifyUser(t, user, TextOk(text), [&](ArdenoDevUserInfo& info) { SetText(info.initInfo, text); });
}

unsigned SetUserHinstInfo(const Target& t, const char* user, const char* hint) {
  return ModifyUser(t, user, TextOk(hint), [&](ArdenoDevUserInfo& info) { SetText(info.hint, hint); });
}

unsigned SetUserVaildInfo(const Target& t, const char* user, unsigned value) {
  return ModifyUser(t, user, true, [&](ArdenoDevUserInfo& info) { info.validity = value; });
}

unsigned GetLunLockStatus(const Target& t, unsigned char unit, unsigned char* status) {
  if (const unsigned r = Precheck(t, status != nullptr); r != kErrSuccess) return r;
  Command command = cmd::kLockStatus;
  // The unit goes into byte 6 of a copy of the command, leaving the shared table entry unchanged.
  command.cdb[6] = unit;
  Payload answer;
  if (const unsigned r = ReadPayload(t, command, answer); r != kErrSuccess) return r;
  // 55 AA maps to 0 and AA 55 to 1. Any other pair is logged and refused, leaving *status
  // unchanged.
  if (answer[0] == 0x55 && answer[1] == 0xAA) {
    *status = 0;
  } else if (answer[0] == 0xAA && answer[1] == 0x55) {
    *status = 1;
  } else {
    t.LogLockStatus(answer[0], answer[1]);
    return kErrInvalidData;
  }
  return kErrSuccess;
}

unsigned SwitchDisk(const Target& t, unsigned char unitSelector, unsigned char action) {
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  return SendPayload(t, cmd::kSwitchDisk, 0, [&](uint8_t* p) {
    // The selector goes in byte 0 and the action in byte 1.
    p[0] = unitSelector;
    p[1] = action;
  });
}

}  // namespace ardeno::op
