#include "Flows/PasswordChange.h"

#include <algorithm>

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
  unsigned stored = kErrSuccess;
  {
    auto exchange = session.Exchange();
    // The module's status counts as well as the transfer: a module that refuses the change keeps
    // the old PIN, and the disk must keep the old password with it.
    if (flow::VerifyPin(letter, oldPin) != kErrSuccess || flow::ChangePin(letter, newPin) != kErrSuccess) {
      exchange.unlock();
      return Shown(session, PasswordChangeResult::kWrongOld, kTextPasswordChangeFailed);
    }
    stored = SetHiddenPassword(letter, newPassword);
    if (stored != kErrSuccess) {
      MyPrintLogW(1, kTag, L"SetHiddenInfo retValue:%d\n", static_cast<int>(stored));
      // Module and disk must stay equal: the PIN goes back to the old password.
      const unsigned verified = flow::VerifyPin(letter, newPin);
      const unsigned restored = verified == kErrSuccess ? flow::ChangePin(letter, oldPin) : verified;
      if (restored != kErrSuccess) {
        MyPrintLogW(1, kTag, L"PIN not restored retValue:%d\n", static_cast<int>(restored));
        exchange.unlock();
        return Shown(session, PasswordChangeResult::kRollbackFailed, kTextRollbackFailed, kTextHint);
      }
    } else {
      const unsigned flagged = SetIsResetPWDFromHiddenInfo(letter, 1);
      if (flagged != kErrSuccess)
        MyPrintLogW(1, kTag, L"SetIsResetPWDFromHiddenInfo retValue:%d\n", static_cast<int>(flagged));
    }
  }
  if (stored != kErrSuccess) return Shown(session, PasswordChangeResult::kNotStored, kTextPasswordStoreFailed);
  return Shown(session, PasswordChangeResult::kChanged, kTextPasswordChanged);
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
