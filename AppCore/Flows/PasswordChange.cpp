#include "Flows/PasswordChange.h"

#include <algorithm>
#include <cstring>

#include "Device/HiddenRecords.h"
#include "FlowSupport.h"
#include "Log/MyLog.h"

namespace appcore {
namespace {

using flow::Note;
using flow::SecretField;

constexpr const char* kTag = "CDlgSetPWD::OnBnClickedButtonConfirm";
constexpr size_t kShortest = 6;
constexpr size_t kLongest = 16;

bool IsPlainCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

PasswordChangeOutcome Shown(AppSession& session, PasswordChangeResult result, int text, int caption = kTextHint) {
  Note(session, text, caption);
  return {result, text};
}

// A PIN command's outcome as the change needs it: accepted, refused by the module, or the answer
// lost (the exchange failed or the answer was unreadable; the module may have carried it out).
enum class Answered { kYes, kNo, kLost };
using PinCommand = unsigned (*)(char, const unsigned char*, unsigned, ResponsePacket*);
Answered Send(PinCommand command, char letter, const SecretField& pin) {
  flow::Response r;
  if (command(letter, pin.bytes, static_cast<unsigned>(pin.length), &r.packet) != kErrSuccess) return Answered::kLost;
  return r.packet.CMDExecuteStatus == 0 ? Answered::kYes : Answered::kNo;
}
Answered Verify(char letter, const SecretField& pin) { return Send(Verify_Pin, letter, pin); }
Answered Change(char letter, const SecretField& pin) { return Send(Change_Pin, letter, pin); }

// Which of two passwords the module holds, asked without leaving a wrong entry counted: a refused
// first guess is followed by the second, whose acceptance clears the count. 0 or 1, -1 unknown.
int HeldPin(char letter, const SecretField& first, const SecretField& second) {
  const Answered a = Verify(letter, first);
  if (a == Answered::kYes) return 0;
  if (a == Answered::kLost) return -1;
  return Verify(letter, second) == Answered::kYes ? 1 : -1;
}

// Sets the module's PIN to `to` after `from` was proven: a lost answer is sent again (the proof
// stays), then the module is asked. Whether the PIN is `to` now: 1 yes, 0 no (still `from`),
// -1 unknown.
int ChangePinTo(char letter, const SecretField& from, const SecretField& to) {
  Answered a = Change(letter, to);
  if (a == Answered::kLost) a = Change(letter, to);
  if (a == Answered::kYes) return 1;
  if (a == Answered::kNo && Verify(letter, from) == Answered::kYes) return 0;
  const int held = HeldPin(letter, to, from);
  return held == 0 ? 1 : held == 1 ? 0 : -1;
}

// Whether the hidden block holds `password` as the disk password: 1 yes, 0 no, -1 unreadable.
int DiskPasswordIs(char letter, const std::string& password) {
  unsigned char stored[kHiddenPasswordBytes] = {};
  const ClearedOnExit clear("DiskPasswordIs", stored, sizeof stored);
  const unsigned r = GetHiddenInfo(letter, stored, kHiddenPassword);
  if (r == kHiddenReadFailed) return -1;
  const size_t length = r == kErrSuccess ? strnlen(reinterpret_cast<const char*>(stored), sizeof stored) : 0;
  return length == password.size() && std::memcmp(stored, password.data(), length) == 0 ? 1 : 0;
}

// Writes the disk password; a failed write is read back (its answer may be all that was lost)
// and written once more. 1 written, 0 not written (the block holds the old one), -1 the block
// could not be read.
int StoreDiskPassword(char letter, const std::string& password) {
  int held = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const unsigned stored = SetHiddenPassword(letter, password);
    if (stored == kErrSuccess) return 1;
    MyPrintLogW(1, kTag, L"SetHiddenInfo retValue:%d\n", static_cast<int>(stored));
    held = DiskPasswordIs(letter, password);
    if (held == 1) return 1;
  }
  return held;
}

// Module first, then the disk, then the flag; see the header for the ways out.
PasswordChangeResult ChangeBoth(char letter, const SecretField& oldPin, const SecretField& newPin,
                                const std::string& newPassword) {
  // The module's status counts as well as the transfer: a module that refuses the change keeps
  // the old PIN, and the disk must keep the old password with it.
  const Answered proven = Verify(letter, oldPin);
  if (proven != Answered::kYes)
    return proven == Answered::kNo ? PasswordChangeResult::kWrongOld : PasswordChangeResult::kNotChanged;
  const Answered first = Change(letter, newPin);
  if (first == Answered::kNo) return PasswordChangeResult::kWrongOld;
  if (first == Answered::kLost) {
    const int changed = ChangePinTo(letter, oldPin, newPin);
    if (changed == 0) return PasswordChangeResult::kNotChanged;
    if (changed < 0) return PasswordChangeResult::kUnconfirmed;
  }

  const int stored = StoreDiskPassword(letter, newPassword);
  if (stored == 1) {
    const unsigned flagged = SetIsResetPWDFromHiddenInfo(letter, 1);
    if (flagged != kErrSuccess)
      MyPrintLogW(1, kTag, L"SetIsResetPWDFromHiddenInfo retValue:%d\n", static_cast<int>(flagged));
    return PasswordChangeResult::kChanged;
  }
  if (stored < 0) return PasswordChangeResult::kUnconfirmed;
  // Module and disk must stay equal: the PIN goes back to the old password.
  if (ChangePinTo(letter, newPin, oldPin) == 1) return PasswordChangeResult::kNotStored;
  MyPrintLogW(1, kTag, L"PIN not restored\n");
  return PasswordChangeResult::kUnconfirmed;
}

}  // namespace

PasswordChangeOutcome ChangePassword(AppSession& session, const std::string& oldPassword,
                                     const std::string& newPassword, const std::string& confirmation) {
  const ProgramPolicy& policy = session.Policy();
  for (const std::string* field : {&oldPassword, &newPassword, &confirmation}) {
    const size_t length = flow::PasswordLength(*field, policy);
    if (length < kShortest || length > kLongest)
      return Shown(session, PasswordChangeResult::kRefused, kTextPasswordLength, kTextPrompt);
  }
  if (newPassword != confirmation)
    return Shown(session, PasswordChangeResult::kRefused, kTextPasswordsDiffer, kTextPrompt);
  if (!std::all_of(newPassword.begin(), newPassword.end(), IsPlainCharacter))
    return Shown(session, PasswordChangeResult::kRefused, kTextPasswordCharacters, kTextPrompt);

  const char letter = session.Letter();
  const SecretField oldPin(oldPassword);
  const SecretField newPin(newPassword);
  PasswordChangeResult result = PasswordChangeResult::kChanged;
  {
    auto exchange = session.Exchange();
    result = ChangeBoth(letter, oldPin, newPin, newPassword);
  }
  switch (result) {
    case PasswordChangeResult::kChanged: return Shown(session, result, kTextPasswordChanged);
    case PasswordChangeResult::kNotStored: return Shown(session, result, kTextPasswordStoreFailed);
    case PasswordChangeResult::kUnconfirmed: return Shown(session, result, kTextPasswordUnconfirmed);
    default: return Shown(session, result, kTextPasswordChangeFailed);
  }
}

int PasswordIntroText(AppSession& session) {
  unsigned char flag = 0;
  unsigned result = kErrSuccess;
  {
    auto exchange = session.Exchange();
    result = GetIsResetPWDFromHiddenInfo(session.Letter(), flag);
  }
  return result == kErrSuccess && flag != 0 ? kTextProtectIntro : kTextChangeIntro;
}

}  // namespace appcore
