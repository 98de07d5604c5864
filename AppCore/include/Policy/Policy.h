// Where the Windows program and the GTK program behave differently, as named values of one
// policy that the front end chooses. The flows are written once and read these values; there is
// no second copy of a flow per program and no platform test for program behaviour.
#pragma once

#include <chrono>
#include <cstddef>

namespace appcore {

enum class Program { kWindows, kGtk };

struct ProgramPolicy {
  Program program = Program::kWindows;

  // Disk search: the attempts of one search and the pause between them, and when the search
  // window gives up.
  int searchAttempts = 2;
  std::chrono::milliseconds searchDelay{100};
  std::chrono::milliseconds searchGiveUp{30000};
  // A start that finds no disk says so in a message (Windows); the GTK program's search window
  // only ends the program.
  bool noDiskMessage = true;
  // The program's own search first waits out a re-enumeration while CheckDevStatus is set or
  // device-change handling is off (Windows); the GTK program's starts at once (it sets
  // CheckDevStatus at its start only so that its monitoring rests until the search has ended).
  bool startSearchWaitsForReturn = true;

  // A unit switch (login, lock) or a reset makes the disk re-enumerate; the search that follows
  // first waits that out. Both programs pause a fixed time. A front end that is not bound to that
  // pause (zarnetctl) waits instead for the disk's CD-ROM unit to go (at most reenumerationGone)
  // and for a CD-ROM unit of the disk to answer again, at most reenumerationPause in all, looking
  // every reenumerationPoll.
  std::chrono::milliseconds reenumerationPause{10000};
  bool reenumerationWaitsForReturn = false;
  std::chrono::milliseconds reenumerationGone{3000};
  std::chrono::milliseconds reenumerationPoll{50};
  // The pause after the login's search, before the secure unit is used.
  std::chrono::milliseconds loginSettlePause{500};

  // Device monitoring. The Windows program follows removals (a search; text 6 when the disk is
  // gone) and, while CheckDevStatus is set, arrivals only (the disk coming back after a unit
  // switch). The GTK program notices a removal by looking whether the disk is still there, once
  // (text 37 when it is not), and follows arrivals with its own search while CheckDevStatus is
  // clear; while it is set, its monitoring rests.
  bool followArrivalsWhileIdle = false;
  int removalSearchAttempts = 2;
  std::chrono::milliseconds removalSearchDelay{100};
  int disconnectedText = 6;
  // That message is a note (Windows) or a warning (GTK).
  bool disconnectedWarns = false;

  // State set-up: the Windows program repeats the hidden-block read (10 times) and the module-ID
  // read (20 times) and ends when the module does not answer; the GTK program reads each once and
  // goes on after telling the user.
  bool setupRetries = true;
  bool silentModuleEndsProgram = true;
  // A set-up procedure that fails ends the Windows program (after its message); the GTK program
  // shows the message and goes on to its first page.
  bool setupFailureEndsProgram = true;

  // After the agreement, a disk just initialised with the factory password leads to the password
  // page first (Windows) or straight to the login (GTK).
  bool agreementLeadsToPasswordPage = true;
  // The agreement's "Next": the Windows program first refuses while the disk is still being
  // connected, could not be connected or has no letter (texts 127-129); the GTK program checks
  // only the box (text 130).
  bool agreementChecksConnection = true;
  // The agreement's files: the Windows program reads the texts beside its executable in the ANSI
  // code page as list rows and keeps the flag in an INI file of "<temp>/ZARNET_TMP"; the GTK
  // program reads them from its resource folder in UTF-8 as one text and keeps the flag in a line
  // file there.
  enum class AgreementFiles { kWindows, kGtk };
  AgreementFiles agreementFiles = AgreementFiles::kWindows;

  // Login: the GTK program checks the length (6-16 bytes, text 45) before any device traffic and
  // re-sends the software-state command when the module is not ready; the Windows program counts
  // wrong entries (texts 131-134) and resets the disk after the tenth when it runs elevated.
  bool passwordLengthFirst = false;
  bool reopenModuleBeforeLogin = false;
  bool countWrongEntries = true;
  bool resetAfterTenthWrongEntry = true;
  // Log lines where the programs write different texts: the set-up's lines are Chinese (Windows)
  // or English (GTK; "Success" at the end of a fresh set-up where Windows writes "Suc"), and the
  // login's failed lock-state read is "GetLockStatus Fail" (Windows) or "GetLockStatus失败" (GTK).
  bool gtkLogLines = false;
  // The GTK program names an already open secure unit (text 122) before moving on.
  bool noticeAlreadyOpen = false;
  // The pause before each LED command that precedes the login's unit switch.
  std::chrono::milliseconds loginLedPause{100};
  // Password lengths (the login's check and the password page's rules) count the characters of
  // the UTF-8 text (Windows) or its bytes (GTK).
  bool passwordLengthInBytes = false;

  // The factory reset needs administrator rights (text 141 otherwise).
  bool resetNeedsElevation = true;

  // Fingerprint names: the characters the name field takes, and whether a name of blanks only is
  // refused (text 54). The module keeps up to 28 bytes either way.
  std::size_t nameFieldChars = 28;
  bool refuseBlankNames = false;
  // A name's length is counted in characters (Windows) or in bytes (GTK) against the 28.
  bool nameLengthInBytes = false;
  // A click on a free tile clears the selection (Windows) or selects the free slot (GTK).
  bool selectFreeSlots = false;
  // Delete without a selection: text 125 (Windows) or 126 (GTK; 125 for a free slot).
  int deleteWithoutSelectionText = 125;
  // That refusal is a note (Windows) or an OK/Cancel warning whose answer changes nothing (GTK).
  bool deleteRefusalAsks = false;

  // Enrollment: the GTK program repeats failed reads other than CRC mismatches (the Windows
  // program ends the enrollment with text 32) and sets the LEDs from the lock state at the end.
  bool enrollRetriesOtherErrors = false;
  bool enrollSetsLeds = false;
  // The tenth CRC failure ends the enrollment: of all its reads (Windows) or in a row, a good read
  // starting the count again (GTK).
  bool enrollCrcFailuresInARow = false;

  // Factory reset: the Windows program formats the secure unit through the bridge's physical
  // drive after handing the disk to the device-change worker; the GTK program waits for the data
  // unit, erases it, and resets the bridge at the end, with its own progress steps.
  enum class ResetStyle { kWindows, kGtk };
  ResetStyle resetStyle = ResetStyle::kWindows;
};

ProgramPolicy WindowsProgramPolicy();
ProgramPolicy GtkProgramPolicy();

}  // namespace appcore
