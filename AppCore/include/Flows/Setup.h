// Bringing the disk and its fingerprint module into one consistent state before the first page.
//
// A disk and its module are initialised apart and can get out of step (a new disk, a replaced or
// formatted module, a disk reset without its module). After every search that found the disk the
// set-up leaves them either paired (the same 64-byte module ID in the module and in the disk's
// hidden block, and the module's PIN equal to the disk password) or freshly initialised with the
// factory password on both sides. Wiping the module is always asked first; declining ends the
// program.
//
// The module channel must be open (the search hands the module to the host). The flows run on the
// user-interface thread; every device exchange holds the session's exchange lock, questions do not.
#pragma once

#include <array>
#include <cstddef>

#include "Core/Session.h"
#include "Device/HiddenRecords.h"

namespace appcore {

using ModuleId = std::array<unsigned char, kHiddenModuleIdBytes>;

// A new module ID from the system's random source, each byte 0-254 and the first never 0.
ModuleId GenerateModuleId();

// The disk side: a password record with an empty password gets the factory password, a module-ID
// record of 64 zero bytes gets a new ID. `hiddenInit` is true when both records exist. Returns 0,
// 7 (no module-ID record) or 1 when the hidden block cannot be read: a failed read never counts as
// records present.
unsigned OnInitHiddenState(AppSession& session, bool& hiddenInit);

// The three procedures of the decision table: 0 on success, else the failing call's code (or 1).
// Each shows its own message for the failures it names.
// Both sides initialised: checks the pairing, and on a mismatch asks (text 117) before re-pairing.
unsigned OnDiskInitAndQivInit(AppSession& session);
// The disk keeps its password; the module is formatted, paired again and given the disk password.
unsigned OnDiskInitAndQivEmpty(AppSession& session);
// Both sides from scratch: module formatted, new data key, new ID, factory password on the disk.
unsigned OnDiskEmptyAndQivEmpty(AppSession& session);

// What the set-up did.
enum class SetupState {
  kPaired,        // disk and module were found or made paired (setupDone set)
  kFresh,         // both initialised with the factory password (setupDone clear)
  kDeclined,      // the user declined the question
  kModuleSilent,  // the module did not answer (text 118 or 100 shown)
  kFailed,        // a read or a procedure failed (its text shown)
};

struct SetupOutcome {
  SetupState state = SetupState::kFailed;
  // The program ends (the front end runs the closing sequence); otherwise the first page opens.
  bool endProgram = true;
  unsigned error = 0;  // the failing call's code
};

// The set-up after a search that found the disk (the session's letter).
SetupOutcome RunSetup(AppSession& session);

// What the set-up would find, read without writing anything (zarnetctl status). The module ID is
// read only when `readModule` is set (the module channel must then be open).
struct SetupStateReport {
  unsigned hiddenError = 0;   // 0, or the code of a failed hidden-block read
  bool passwordRecord = false;
  bool passwordEmpty = false;
  bool moduleIdRecord = false;
  bool moduleIdZero = false;  // the record exists and holds 64 zero bytes
  unsigned moduleError = 0;   // 0, or the code of a failed module-ID read (or its status)
  bool moduleRead = false;
  bool moduleInitialised = false;  // the module's ID begins with a non-zero byte
  bool paired = false;             // both IDs read, initialised and equal
};
SetupStateReport ReadSetupState(char letter, bool readModule = true);

}  // namespace appcore
