// The login: proving the administrator password, then opening the disk's secure unit.
//
// One check does three things: the module verifies the password (its PIN), the password is
// compared byte for byte with the disk password in the hidden block, and a locked secure unit is
// opened by the bridge's authorised switch, after which the disk comes back with new letters and
// is searched for again (15 x 1 s, device-change handling off meanwhile). Lock() is the switch
// back.
//
// Passwords are handed over as the bytes the module gets (the Windows front end converts the
// edit's text to the thread's code page, the GTK front end hands the UTF-8 text) and are never
// kept: the flow copies them only into buffers it clears.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Core/Session.h"
#include "FP_Qiv_APP_API.h"
#include "Ui/TextId.h"

namespace appcore {

// The wrong-entry message for the module's count n: text 134 for n <= 0 or n >= 10, 131 for 1-6,
// 132 with 10 - n for 7 and 8, 133 for 9. `resetDue` from 10 on.
struct WrongEntryMessage {
  int text = kTextPasswordWrong;
  std::optional<int> value;      // the number for text 132
  std::optional<int> triesLeft;  // 10 - n for 1-9
  bool resetDue = false;
};
WrongEntryMessage WrongEntryMessageFor(int count);

enum class LoginResult {
  kLoggedIn,       // module and disk accepted the password; the secure unit is open
  kWrongPassword,  // refused by the module or by the disk comparison
  kLockedOut,      // ten wrong entries, or the module has locked its PIN
  kFailed,         // a device or module call failed (its text shown), or the input was refused
};

struct LoginOutcome {
  LoginResult result = LoginResult::kFailed;
  char letter = 0;                // logged in: the disk's letter now (new after a switch)
  bool alreadyOpen = false;       // logged in without a switch
  std::optional<int> triesLeft;   // wrong password: tries left when the count is known
  bool moduleLocked = false;      // locked out: the module refused even to compare (PIN locked)
  // Locked out: the front end starts the factory reset now (the process may reset the disk).
  // When it may not, text 141 has been shown and this is false.
  bool startReset = false;
  int text = -1;                  // the last text shown, -1 for none
};

// The password check of the login page for the session's disk. `onUnitSwitched`, when given, is
// called on the checking thread once the bridge has accepted the switch of a locked secure unit,
// before the disk is searched for again (a front end shows that it is reconnecting meanwhile).
LoginOutcome CheckPassword(AppSession& session, const std::string& password,
                           const std::function<void()>& onUnitSwitched = {});

// The forgotten-password link: asks text 91; on OK, whether the front end starts the factory reset
// (text 141 when the process lacks the rights the program needs for it).
struct ForgottenPasswordOutcome {
  bool confirmed = false;
  bool startReset = false;
};
ForgottenPasswordOutcome ForgottenPassword(AppSession& session);

// The fingerprint list read before the login page opens: one retry after 300 ms; when both
// fail, text 106 and an empty list (ok false, the record all zeros).
struct FingerprintListRead {
  bool ok = false;
  ResponsePacket packet{};
};
FingerprintListRead ShowFpList(AppSession& session);

// The switch back: closes the secure unit (the authorised switch 254/2) and searches for the disk
// again. Nothing is switched when the unit is already locked.
struct LockOutcome {
  bool locked = false;
  bool wasOpen = false;
  char letter = 0;       // the disk's letter afterwards
  unsigned error = 0;    // the failing call's code
};
LockOutcome Lock(AppSession& session);

}  // namespace appcore
