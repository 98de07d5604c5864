// The main window's start: from a program that has just opened to its first page.
//
// The disk is claimed for this program first (another program on it: text 143 and the program
// ends), then searched for (the "connecting" window's search), then the LEDs follow its lock
// state, the disk and module are set up, and the first page is chosen: the agreement until it has
// been accepted once, the login after that. Not found: text 5 in the status, and in a message where
// the policy says so.
#pragma once

#include <memory>

#include "Agreement/Settings.h"
#include "Core/Session.h"
#include "Flows/Agreement.h"
#include "Flows/Setup.h"
#include "Lock/DiskClaim.h"

namespace appcore {

enum class StartResult {
  kFirstPage,  // open `page`
  kNoDisk,     // no disk found (text 5 shown); the closing sequence follows
  kInUse,      // another program has the disk (text 143 shown); the program ends
  kEnd,        // the set-up ended the program (declined or failed, its text shown)
};

struct StartOutcome {
  StartResult result = StartResult::kNoDisk;
  FirstPage page = FirstPage::kNone;
  SetupOutcome setup;
  // Held for the life of the program: this program's claim on the disk.
  std::unique_ptr<plat::DiskClaim> claim;
};

StartOutcome StartProgram(AppSession& session, const AgreementPlaces& places, IniKeyStore& ini);

// The search window's part of the start alone: the claim, the search and the LEDs. Found: result
// kFirstPage with page kNone (the front end runs the set-up and opens its page itself). The GTK
// program runs it on its search worker and the set-up after its search window has closed.
// `tellNoDisk` false leaves the message of a failed search (text 5, where the policy shows one) to
// the caller: the Windows program's search window says first that connecting failed.
StartOutcome FindAndClaimDisk(AppSession& session, bool tellNoDisk = true);

}  // namespace appcore
