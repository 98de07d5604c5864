// Users and passwords, unit switching, lock status, the hidden block and the data-encryption key.
#include <cstdio>
#include <cstring>
#include <random>

#include "Bridge.h"
#include "Bytes.h"

namespace emu {
namespace {

// The eight-byte tag that marks a record as present inside the hidden block.
constexpr char kRecordTag[] = "DULK_QIV";

bool HasTag(const uint8_t* p) { return std::memcmp(p, kRecordTag, 8) == 0; }

// The user information record (116 bytes) in wire encoding.
void PutRecord(uint8_t* out, const UserAccount& a, bool loggedIn) {
  // Byte order is mixed: validity is little-endian while timeout, maximum errors, error count and
  // login state are big-endian. The reserved, hint and init fields are copied as 32 raw bytes
  // each.
  PutLe32(out, a.validity);
  PutBe32(out + 4, a.timeoutSeconds);
  PutBe32(out + 8, a.maxErrors);
  PutBe32(out + 12, a.errorCount);
  PutBe32(out + 16, loggedIn ? 1 : 0);
  std::memcpy(out + 20, a.reserved.data(), 32);
  std::memcpy(out + 52, a.hint.data(), 32);
  std::memcpy(out + 84, a.initText.data(), 32);
}

std::string RecordDetail(const UserAccount& a, bool loggedIn) {
  char text[160];
  std::snprintf(text, sizeof text, "validity=%u timeout=%u max-errors=%u errors=%u login=%d hint=\"%s\"",
                a.validity, a.timeoutSeconds, a.maxErrors, a.errorCount, loggedIn ? 1 : 0,
                FieldText(a.hint).c_str());
  return text;
}

}  // namespace

WireAnswer Bridge::UserInfoRead(const WireCommand& c, size_t account) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "user-information block does not match");
  const UserAccount& a = state_.accounts[account];
  std::array<uint8_t, 512> p{};
  // Up to 32 name bytes come first, with the 116-byte record at offset 32.
  std::memcpy(p.data(), a.name.data(), std::min<size_t>(a.name.size(), 32));
  PutRecord(p.data() + 32, a, session_.loggedIn[account]);
  return In(Seal(p, true), "user=" + a.name + " " + RecordDetail(a, session_.loggedIn[account]));
}

WireAnswer Bridge::Password(const WireCommand& c, Cmd cmd) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "user block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  const std::string name = FieldText({p->data(), 32});
  // The first four name characters choose the account: a name starting with "root" uses account 1,
  // any other account 0. The full name must still equal that account's name exactly.
  const size_t index = name.compare(0, 4, "root") == 0 ? 1 : 0;
  UserAccount& a = state_.accounts[index];
  const std::string who = "user=" + name;
  if (a.name != name) return Refuse(kSenseNotAuthorised, who + " unknown");
  const uint8_t* given = p->data() + 32;

  // Logout and reset are handled before the lock and password checks, so they act even on a locked
  // account. A reset takes the new password from bytes 32..63, clears the error count and logs the
  // user out.
  if (cmd == Cmd::kLogout) {
    session_.loggedIn[index] = false;
    return In({}, who);
  }
  if (cmd == Cmd::kResetPassword) {
    std::memcpy(a.password.data(), given, 32);
    a.errorCount = 0;
    session_.loggedIn[index] = false;
    dirty_ = true;
    return In({}, who + " password=** reset");
  }
  // Verify, login and change check the (old) password first.
  if (a.maxErrors != 0 && a.errorCount >= a.maxErrors)
    return Refuse(kSenseNotAuthorised, who + " password=** refused: account locked");
  // A wrong password raises the error count, which is saved. With max-errors 3, the third wrong
  // attempt brings the count to 3, and every later verify, login or change is refused by the check
  // above until a reset; max-errors 0 never locks.
  if (std::memcmp(a.password.data(), given, 32) != 0) {
    ++a.errorCount;
    dirty_ = true;
    return Refuse(kSenseNotAuthorised,
                  who + " password=** wrong (errors=" + std::to_string(a.errorCount) + ")");
  }
  // A correct password clears the count, marking the state dirty only when it was nonzero.
  if (a.errorCount != 0) dirty_ = true;
  a.errorCount = 0;
  if (cmd == Cmd::kLogin) {
    session_.loggedIn[index] = true;
    return In({}, who + " password=** logged in");
  }
  if (cmd == Cmd::kChangePassword) {
    // Change takes the new password from bytes 64..95 after checking the old one at 32..63.
    std::memcpy(a.password.data(), p->data() + 64, 32);
    dirty_ = true;
    return In({}, who + " old=** new=** changed");
  }
  return In({}, who + " password=** correct");
}

WireAnswer Bridge::UserSettingsWrite(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "user-settings block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  const std::string name = FieldText({p->data(), 32});
  const size_t index = name.compare(0, 4, "root") == 0 ? 1 : 0;
  UserAccount& a = state_.accounts[index];
  if (a.name != name) return Refuse(kSenseNotAuthorised, "user=" + name + " unknown");
  // Offsets are the same as in the record that is read, but the error count and login state at
  // 12..19 are ignored.
  const uint8_t* r = p->data() + 32;
  a.validity = GetLe32(r);
  a.timeoutSeconds = GetBe32(r + 4);
  a.maxErrors = GetBe32(r + 8);
  std::memcpy(a.reserved.data(), r + 20, 32);
  std::memcpy(a.hint.data(), r + 52, 32);
  std::memcpy(a.initText.data(), r + 84, 32);
  dirty_ = true;
  return In({}, "user=" + name + " " + RecordDetail(a, session_.loggedIn[index]));
}

WireAnswer Bridge::Switch(const WireCommand& c) {
  // The module layer's open/close-all commands send byte 8 as 0.
  if (!BufferBlockIs(c, 0, 0, -1) || c.cdb[8] > 1)
    return Refuse(kSenseBadCdbField, "switch block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  // Selector 0xFF needs a logged-in user. Selector 0xFE needs the 32 bytes after selector and
  // action to equal the last challenge handed out. Action 1 opens the secure units and action 2
  // closes them.
  const uint8_t selector = (*p)[0];
  const uint8_t action = (*p)[1];
  std::string detail = "selector=" + std::to_string(selector) + " action=" + std::to_string(action);
  if (action != 1 && action != 2) return Refuse(kSenseBadParameter, detail + " (unknown action)");
  if (selector == 0xFF) {
    if (!session_.loggedIn[0] && !session_.loggedIn[1])
      return Refuse(kSenseNotAuthorised, detail + " refused: no user logged in");
  } else if (selector == 0xFE) {
    detail += " challenge=**";
    if (!session_.challenge) return Refuse(kSenseNotAuthorised, detail + " refused: no challenge handed out");
    if (std::memcmp(p->data() + 2, session_.challenge->data(), 32) != 0)
      return Refuse(kSenseNotAuthorised, detail + " refused: challenge does not match");
  } else {
    return Refuse(kSenseBadParameter, detail + " (unknown selector)");
  }
  const bool open = action == 1;
  WireAnswer a = In({}, detail + (open ? " open" : " close"));
  // Re-enumeration is asked for only when the open state actually changes; repeating the same
  // action succeeds with no effect.
  if (open != session_.secureOpen) {
    session_.secureOpen = open;
    a.effect = Effect::kReenumerate;
  }
  return a;
}

WireAnswer Bridge::LockStatus(const WireCommand& c) {
  if (!BufferBlockIs(c, 0, -1)) return Refuse(kSenseBadCdbField, "lock-status block does not match");
  const uint8_t unit = c.cdb[6];
  if (unit >= state_.luns.size()) return Refuse(kSenseBadCdbField, "no unit " + std::to_string(unit));
  // Only a secure unit can be locked, and only while the session is closed; the two payload bytes
  // swap between the locked and unlocked answers.
  const bool locked = state_.luns[unit].Kind() == kUnitSecure && !session_.secureOpen;
  std::array<uint8_t, 512> p{};
  p[0] = locked ? 0xAA : 0x55;
  p[1] = locked ? 0x55 : 0xAA;
  return In(Seal(p, true), "unit=" + std::to_string(unit) + (locked ? " locked" : " unlocked"));
}

WireAnswer Bridge::HiddenWrite(const WireCommand& c) {
  if (c.cdbLength != 16 || !BlockIs(c, {0x3B, 0x10, 0x21, 0, 0, 0x01, 0, 0x02, 0}))
    return Refuse(kSenseBadCdbField, "hidden-block block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  // The opened payload, up to the hidden block's size, replaces the stored block. The detail then
  // names which of three tagged records, at offsets 0, 40 and 112, are present, masking the
  // password.
  std::memcpy(state_.hidden.data(), p->data(), state_.hidden.size());
  dirty_ = true;
  std::string detail = "records:";
  const uint8_t* h = state_.hidden.data();
  if (HasTag(h)) detail += " password=**";
  if (HasTag(h + 40)) detail += " module-id=" + Hex({h + 48, 8}) + "..";
  if (HasTag(h + 112)) detail += " reset-flag=" + std::to_string(h[120]);
  return In({}, detail);
}

WireAnswer Bridge::HiddenRead(const WireCommand& c) {
  if (c.cdbLength != 16 || !BlockIs(c, {0x3C, 0x10, 0x21, 0, 0, 0x01, 0, 0x02, 0}))
    return Refuse(kSenseBadCdbField, "hidden-block block does not match");
  std::array<uint8_t, 512> p{};
  // The hidden block is copied into a zeroed 512-byte payload and always sent encrypted.
  std::memcpy(p.data(), state_.hidden.data(), state_.hidden.size());
  return In(Seal(p, true), "hidden block=**");
}

WireAnswer Bridge::StatusRead(const WireCommand& c) {
  if (c.cdbLength != 16 || !BlockIs(c, {0x3C, 0x10, 0x22, 0, 0, 0, 0, 0, -1}) ||
      (c.cdb[8] != 0x20 && c.cdb[8] != 0x14))
    return Refuse(kSenseBadCdbField, "status block does not match");
  const bool full = c.cdb[8] == 0x20;
  if (c.direction != kDirIn || c.length != (full ? 512u : 20u))
    return Refuse(kSenseBadLength, "transfer does not fit the status form");
  // Each status read hands out a new nonzero random token, replacing the previous one, which a key
  // set may be required to echo.
  std::random_device rd;
  uint32_t token = 0;
  while (token == 0) token = rd();
  session_.statusToken = token;
  // The payload holds the key generation at 0, the secure-open flag at 4 and the token at 8. The
  // 20-byte form sends these bytes plain, the 512-byte form sealed.
  std::array<uint8_t, 512> p{};
  PutLe32(p.data(), state_.dekGeneration);
  p[4] = session_.secureOpen ? 1 : 0;
  PutLe32(p.data() + 8, token);
  const std::string detail = std::string(full ? "512-byte form" : "20-byte form") + " status=**";
  if (!full) return In(std::vector<uint8_t>(p.begin(), p.begin() + 20), detail);
  return In(Seal(p, true), detail);
}

WireAnswer Bridge::DekSet(const WireCommand& c) {
  if (c.cdbLength != 16 || !BlockIs(c, {0x3B, 0x10, 0x25, 0, 0, 0, 0, 0, -1}) ||
      (c.cdb[8] != 0 && c.cdb[8] != 0x14))
    return Refuse(kSenseBadCdbField, "key block does not match");
  // Byte 8 of 0 selects the 512-byte form, which is signed and enciphered; 0x14 selects a 20-byte
  // form taken as sent.
  const bool full = c.cdb[8] == 0;
  if (c.direction != kDirOut || c.length != (full ? 512u : 20u) || c.dataOut.size() != c.length)
    return Refuse(kSenseBadLength, "transfer does not fit the key form");
  std::array<uint8_t, 512> p{};
  if (full) {
    const auto opened = Open(c, true, true);
    if (!opened) return Refuse(kSenseBadParameter, "payload signature missing");
    p = *opened;
  } else {
    std::memcpy(p.data(), c.dataOut.data(), 20);
  }
  const std::string form = full ? "512-byte form" : "20-byte form";
  // When the state requires the token, byte 0 must be 0 and bytes 1..4 must hold the token from
  // the last status read, little-endian. With no status read since the session was last cleared,
  // the key set is refused.
  if (state_.dekNeedsStatusToken) {
    if (!session_.statusToken || p[0] != 0 || GetLe32(p.data() + 1) != *session_.statusToken)
      return Refuse(kSenseBadParameter, form + " key=** refused: not the status just read");
  }
  NewKey();
  return In({}, form + " key=** new data-encryption key (generation " +
                    std::to_string(state_.dekGeneration) + ")");
}

}  // namespace emu
