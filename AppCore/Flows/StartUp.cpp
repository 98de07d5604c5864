/*
 * Starts a program run by claiming the first secure disk the scan reports, searching for the disk
 * under the session's policy, then running set-up and opening the first page. A failed step ends
 * the chain early with a StartOutcome whose result names the next page or the ending. A claim,
 * once made, leaves in that outcome.
 */
#include "Flows/StartUp.h"

#include "Device/DiskClaim.h"
#include "Device/DiskInventory.h"
#include "Device/DiskSearch.h"
#include "Log/MyLog.h"
#include "Ui/UiPort.h"

namespace appcore {

StartOutcome FindAndClaimDisk(AppSession& session, bool tellNoDisk) {
  StartOutcome out;
  UiPort& ui = session.Ui();
  // Claimed before the search: its handshake and the module's hand-over would disturb a program
  // that has the disk. Only the disk's identity is read before the claim.
  const DiskScan scan = ScanSecureDisks();
  // With no secure disk in the scan nothing is claimed, yet the search still runs and decides the
  // result.
  if (!scan.disks.empty()) {
    DiskClaimOutcome claim = ClaimDisk(session, scan.disks.front());
    if (claim.status != ClaimStatus::kClaimed) {
      ui.Show(Message::Note(claim.text));
      // Only a disk held by another program gives kInUse; any other refusal ends the program.
      out.result = claim.status == ClaimStatus::kInUse ? StartResult::kInUse : StartResult::kEnd;
      return out;
    }
    out.claim = std::move(claim.claim);
  }

  const SearchOutcome found = SearchDisk(session, StartSearch(session.Policy()));
  if (found.result != SearchResult::kFound) {
    ui.SetStatus(kTextDeviceMissing);
    if (tellNoDisk && session.Policy().noDiskMessage) ui.Show(Message::Note(kTextDeviceMissing));
    out.result = StartResult::kNoDisk;
    return out;
  }
  ui.SetStatus(kTextDeviceConnected);
  SetLedsFromLockState(found.letter);
  out.result = StartResult::kFirstPage;
  return out;
}

StartOutcome StartProgram(AppSession& session, const AgreementPlaces& places, IniKeyStore& ini) {
  StartOutcome out = FindAndClaimDisk(session);
  if (out.result != StartResult::kFirstPage) return out;
  out.setup = RunSetup(session);
  if (out.setup.endProgram) {
    out.result = StartResult::kEnd;
    return out;
  }
  out.page = OpenFirstPage(session, places, ini);
  return out;
}

}  // namespace appcore
