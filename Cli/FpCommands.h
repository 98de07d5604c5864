// zarnetctl fp: the fingerprints of a secure disk.
//
//   zarnetctl fp [--device LETTER] [--password-stdin] list [--json]
//   zarnetctl fp ... rename SLOT NAME [--json]
//   zarnetctl fp ... delete SLOT [--yes] [--json]
//   zarnetctl fp ... enroll [--name NAME] [--timeout SECONDS] [--json]
//
// Every command reads the module's PIN first (from the terminal without echo, or one line of
// standard input with --password-stdin), then hands the module to the host, verifies the PIN and
// gives the module back when it is done, whichever way it ends: Ctrl-C, SIGTERM and SIGHUP
// cancel a running enrolment on the module and end the command with 130. Exit codes are those of
// Errors.h: 4 a wrong PIN, 6 a PIN locked by too many wrong entries.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <memory>

#include "Device.h"

namespace CLI {
class App;
}

namespace zarnetctl {

class FpCommands {
 public:
  // Adds the `fp` subcommand tree to `app`. The streams are those of the process unless a caller
  // (a test) gives others; the PIN comes from the terminal unless --password-stdin is given.
  FpCommands(CLI::App& app, DiskFinder findDisks);
  FpCommands(CLI::App& app, DiskFinder findDisks, std::istream& in, std::ostream& out, std::ostream& err);
  ~FpCommands();
  FpCommands(const FpCommands&) = delete;
  FpCommands& operator=(const FpCommands&) = delete;

  // True when the command line named `fp`.
  bool Parsed() const;
  // Runs the parsed command with the device library initialised; the exit code.
  int Run();
  // With --json, what the command found or did (and "error" when it failed), for the result line
  // (Output.h).
  const nlohmann::json& Result() const;

  // What Ctrl-C does while an enrolment runs: the enrolment is cancelled after the current read.
  static void RequestCancel();
  // Forgets an earlier cancel request (a test that runs several commands in one process).
  static void ClearCancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnetctl
