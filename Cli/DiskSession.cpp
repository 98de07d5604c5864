#include "DiskSession.h"

#include "Device.h"
#include "Device/DiskClaim.h"
#include "Device/DeviceMonitor.h"
#include "Device/DiskSearch.h"
#include "Errors.h"
#include "Platform.h"

namespace zarnetctl {

appcore::ProgramPolicy CliPolicy() {
  appcore::ProgramPolicy policy = appcore::WindowsProgramPolicy();
  policy.resetAfterTenthWrongEntry = false;
  policy.resetNeedsElevation = false;
  // Not bound to the programs' fixed pause: the disk's own re-enumeration time, up to that long.
  policy.reenumerationWaitsForReturn = true;
  policy.loginSettlePause = std::chrono::milliseconds(0);
  return policy;
}

DiskSession::DiskSession(FlowPort& port, bool needModule)
    : session_(std::make_unique<appcore::AppSession>(port, CliPolicy())) {
  // The disk is claimed before anything but its identity is read from it: the search's handshake
  // and the module's hand-over would disturb a program that has it.
  const std::vector<char> disks = SecureLetters();  // 7 with a hint when access was refused
  if (disks.empty()) {
    throw CliError(kExitNoDisk, std::string("no secure disk found (backend: ") + plat::Current().Name() + ")");
  }
  appcore::DiskClaimOutcome claim = appcore::ClaimDisk(*session_, disks.front());
  switch (claim.status) {
    case appcore::ClaimStatus::kClaimed: break;
    case appcore::ClaimStatus::kInUse:
      throw CliError(kExitInUse, "the disk is in use by another program; end it and try again");
    case appcore::ClaimStatus::kFailed:
      throw CliError(kExitFailed, claim.key.empty() ? "the disk's identity cannot be read: " + DescribeResult(claim.error)
                                                    : "the disk cannot be claimed for this program (system error " +
                                                          std::to_string(claim.systemError) + ")");
  }
  claim_ = std::move(claim.claim);
  const appcore::SearchOutcome found = appcore::SearchDisk(*session_, appcore::StartSearch(session_->Policy()));
  if (found.result != appcore::SearchResult::kFound) {
    throw CliError(kExitNoDisk, "the secure disk did not answer: " + DescribeResult(found.error));
  }
  if (needModule && !session_->moduleSwitched) {
    throw CliError(kExitFailed, "the fingerprint module did not answer; unplug the disk and plug it in again");
  }
}

DiskSession::~DiskSession() { appcore::RunClosingSequence(*session_); }

void DiskSession::CheckInterrupt() const {
  if (plat::term::Interrupted()) throw CliError(kExitInterrupted, "interrupted");
}

}  // namespace zarnetctl
