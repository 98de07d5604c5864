// One program per disk: the machine-wide claim on the disk a program talks to.
//
// The fingerprint module matches answers to requests by order only, so a second program (a GUI
// beside zarnetctl, or the GUIs of two users) must never talk to a disk this one uses. A program
// claims its disk once it has found it and holds the claim until it ends. The claim is named by
// the disk's identity, its serial text and device id as the disk reports them, never by a drive
// letter: the letter changes each time the disk re-enumerates, the identity does not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core/Session.h"
#include "Lock/DiskClaim.h"

namespace appcore {

// The GTK program's single-instance lock (plat::ClaimProgramInstance, per user) held while it
// runs; the arrival agent looks at it to tell whether the program runs.
inline constexpr const char* kProgramInstanceKey = "zarnet-program";

// A refused claim shows text 143 (the disk is in use by another program) or, when the disk could
// not be claimed at all, text 128.
enum class ClaimStatus { kClaimed, kInUse, kFailed };

struct DiskClaimOutcome {
  ClaimStatus status = ClaimStatus::kFailed;
  std::unique_ptr<plat::DiskClaim> claim;  // held while it lives (kClaimed only)
  std::string key;                         // the disk's identity (empty when it could not be read)
  int text = -1;                           // the row to show when refused
  unsigned error = 0;                      // the device's code when the identity could not be read
  uint32_t systemError = 0;                // the system's when the claim could not be made
  plat::ClaimHolder holder;                // who holds the disk (kInUse), when the system tells
};

// The disk's identity as one text: "<serial>-<device id in 8 hex digits>". 0, or the code of the
// read that failed (5 for a disk that reports no serial text).
unsigned ReadDiskKey(char letter, std::string& key);

// Claims the disk behind `letter` (one of its units) for this program. The identity is read
// inside the session's exchange lock.
DiskClaimOutcome ClaimDisk(AppSession& session, char letter);

}  // namespace appcore
