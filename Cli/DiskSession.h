// The disk as the flow commands (status, setup, unlock, lock, passwd, reset) take it: found by the
// programs' own search, claimed for this process (a second program on the same disk is refused
// with exit 9), its module handed to the host by the search, and handed back on every way out:
// the destructor runs the programs' closing sequence, also after an exception or an interrupt
// (Ctrl-C, SIGTERM and SIGHUP are turned into a flag for the life of the object).
#pragma once

#include <iosfwd>
#include <memory>

#include "Core/Session.h"
#include "FlowPort.h"
#include "Terminal/Terminal.h"

namespace plat {
class DiskClaim;
}

namespace zarnetctl {

// The programs' behaviour as zarnetctl takes it: the Windows program's, except that it never
// starts a reset on its own (a tenth wrong password ends the command, exit 6), it does not ask
// for administrator rights before a reset (a format the system refuses ends with exit 7), and
// after a unit switch it waits for the disk to come back rather than a fixed ten seconds.
appcore::ProgramPolicy CliPolicy();

class DiskSession {
 public:
  // Searches and claims the disk. Throws CliError: 3 when no disk is found, 9 when another
  // program has it, 1 when the claim cannot be made.
  DiskSession(FlowPort& port, bool needModule);
  ~DiskSession();
  DiskSession(const DiskSession&) = delete;
  DiskSession& operator=(const DiskSession&) = delete;

  appcore::AppSession& Session() { return *session_; }
  char Letter() const { return session_->Letter(); }
  // True when the module was handed to the host.
  bool ModuleOpen() const { return session_->moduleSwitched; }
  // Throws CliError 130 when an interrupt came; the destructor then hands the module back.
  void CheckInterrupt() const;

 private:
  plat::term::InterruptScope interrupts_;
  std::unique_ptr<appcore::AppSession> session_;
  std::unique_ptr<plat::DiskClaim> claim_;  // released after the closing sequence
};

}  // namespace zarnetctl
