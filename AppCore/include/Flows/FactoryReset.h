// The factory reset: the fingerprint module wiped, a new data-encryption key (every byte of the
// old secure unit becomes unreadable), the factory password in the hidden block, the secure unit
// opened, formatted as exFAT "Security" and closed again.
//
// Each unit switch makes the disk re-enumerate. In the Windows style the reset hands the disk to
// the device-change worker of DeviceMonitor for each switch: it holds the session's search event
// from the start, sets CheckDevStatus, and at each switch sets the reset step (1 opening, 2
// closing), gives the event, waits for the worker to set the step 3 (it has taken the event for
// the disk that came back) and takes the event again once the worker has found the disk. A disk
// that does not come back ends the wait after kResetReturnWait (text 6). In the GTK style the
// reset follows the disk itself with its own progress steps, erases the secure unit, switches
// back and resets the bridge.
//
// Results: 0; 2010 when the wipe could not be sent; 1 when the module refused it (reported after
// the key was changed, so a second reset completes the work); 2 when the disk did not come back;
// else the failing step's code. Every way out leaves the search event given and CheckDevStatus
// clear. Messages: 79 on success; 74, 76, 78, 20, 141 (the format needs administrator rights)
// or 80, 82 for the failing step; 6 for a disk that is gone.
#pragma once

#include <chrono>
#include <functional>

#include "Core/Session.h"

namespace appcore {

// How long the reset waits for the disk to come back after a unit switch, and then for the
// device-change worker to end its search.
inline constexpr std::chrono::seconds kResetReturnWait{60};

struct ResetOutcome {
  unsigned result = 0;
  int text = -1;          // the message shown at the end (-1: none of its own)
  bool diskLost = false;  // the disk did not come back: the front end ends the program
};

// The reset in the session's policy style, on the current disk. Runs on a worker thread of the
// front end; shows its own messages and reports progress (0-100) through the port.
ResetOutcome RunFactoryReset(AppSession& session);

// The secure unit's format: each unit of kind 4 in the unit table of the disk behind `letter`,
// found as a physical drive, formatted as exFAT "Security" (quick, 4096-byte clusters), with
// the drive format's percentages. 0 (also for a table without a secure unit) or the first error.
unsigned FormatSecureUnit(char letter, const std::function<void(int)>& progress);

// The test the login page makes before it starts a reset: where the policy says the reset needs
// administrator rights and the process does not have them, text 141 is shown and the answer is
// false.
bool ResetRightsGranted(AppSession& session, bool elevated);
// The same for this process (plat::process::IsElevated()).
bool ResetRightsGranted(AppSession& session);

}  // namespace appcore
