/*
 * Builds the settings each program runs by. The Windows program takes every ProgramPolicy default
 * as it stands. The GTK program starts from the same defaults and overrides the fields assigned
 * here, so a field not listed follows the default in both programs.
 */
#include "Policy/Policy.h"

namespace appcore {

// Changing a ProgramPolicy default changes the Windows program, and the GTK program too unless the
// field is assigned below.
ProgramPolicy WindowsProgramPolicy() { return ProgramPolicy{}; }

ProgramPolicy GtkProgramPolicy() {
  ProgramPolicy p;
  p.program = Program::kGtk;
  // Eleven search attempts 1000 ms apart, with 60000 ms as the limit for the whole search.
  p.searchAttempts = 11;
  p.searchDelay = std::chrono::milliseconds(1000);
  p.searchGiveUp = std::chrono::milliseconds(60000);
  p.noDiskMessage = false;
  p.startSearchWaitsForReturn = false;
  p.followArrivalsWhileIdle = true;
  p.removalSearchAttempts = 1;
  p.removalSearchDelay = std::chrono::milliseconds(0);
  // Text row shown when the disk is lost, in place of the Windows program's row.
  p.disconnectedText = 37;
  p.disconnectedWarns = true;
  p.setupRetries = false;
  p.silentModuleEndsProgram = false;
  p.setupFailureEndsProgram = false;
  p.agreementLeadsToPasswordPage = false;
  p.agreementChecksConnection = false;
  p.agreementFiles = ProgramPolicy::AgreementFiles::kGtk;
  p.passwordLengthFirst = true;
  p.reopenModuleBeforeLogin = true;
  p.gtkLogLines = true;
  p.countWrongEntries = false;
  p.resetAfterTenthWrongEntry = false;
  p.noticeAlreadyOpen = true;
  p.passwordLengthInBytes = true;
  p.loginLedPause = std::chrono::milliseconds(200);
  p.resetNeedsElevation = false;
  p.nameFieldChars = 16;
  p.refuseBlankNames = true;
  p.nameLengthInBytes = true;
  p.selectFreeSlots = true;
  p.deleteWithoutSelectionText = 126;
  p.deleteRefusalAsks = true;
  p.enrollRetriesOtherErrors = true;
  p.enrollSetsLeds = true;
  p.enrollCrcFailuresInARow = true;
  p.resetStyle = ProgramPolicy::ResetStyle::kGtk;
  return p;
}

}  // namespace appcore
