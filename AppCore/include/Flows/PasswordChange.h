// Setting or changing the administrator password. It lives in two places that must stay equal,
// the module's PIN and the disk password in the hidden block; the change proves the old password
// to the module, changes the PIN, then the disk password, then sets the reset-password flag.
//
// A lost answer is not taken for a refusal. The module keeps the old password's proof after a
// change, so a PIN change whose answer was lost is sent again; when that fails too, the module is
// asked which of the two passwords it holds (a wrong guess is followed at once by the right one,
// which clears the module's count again). A disk password whose write failed is read back before
// it is written again. When the disk password cannot be written after the PIN was changed, the
// PIN is put back to the old password; when even that cannot be settled, the user is told to log
// in with the new password: the login brings a disk password that the module's PIN disagrees with
// in line with the PIN (see CheckPassword).
#pragma once

#include <string>

#include "Core/Session.h"

namespace appcore {

enum class PasswordChangeResult {
  kChanged,         // module and disk hold the new password (text 98 shown)
  kRefused,         // a rule refused the input (text 83, 84 or 85); nothing was sent
  kWrongOld,     // the module refused the old password or the change (text 99); nothing changed
  kNotChanged,   // the module could not be reached for the change (text 99); both keep the old one
  kNotStored,    // the disk password could not be written; the PIN is the old one again (text 97)
  kUnconfirmed,  // the PIN may be the new one and the disk could not follow (text 142): the new
                 // password logs in and brings the disk in line; if it is refused, the old applies
};

struct PasswordChangeOutcome {
  PasswordChangeResult result = PasswordChangeResult::kWrongOld;
  int text = -1;  // the text shown
};

// The rules, in order: every field at least 6 long (characters or bytes by the program, at most
// 16), new equal to confirm, new only 0-9, A-Z, a-z.
PasswordChangeOutcome ChangePassword(AppSession& session, const std::string& oldPassword,
                                     const std::string& newPassword, const std::string& confirmation);

// The page's introduction: text 139 when the hidden block holds a reset-password flag that is set,
// else 140.
int PasswordIntroText(AppSession& session);

}  // namespace appcore
