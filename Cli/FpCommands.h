// zarnetctl fp: the fingerprints of a secure disk.
//
//   zarnetctl fp [--device LETTER] [--password-stdin] list [--json]
//   zarnetctl fp ... rename SLOT NAME
//   zarnetctl fp ... delete SLOT
//   zarnetctl fp ... enroll [--name NAME] [--timeout SECONDS]
//
// Every command hands the module to the host, verifies the module's PIN (read from the terminal
// without echo, or one line of standard input with --password-stdin) and gives the module back
// when it is done. Exit codes: 0 done, 1 failed, 2 no disk or a bad argument, 3 wrong PIN,
// 130 enrolment cancelled (Ctrl-C cancels it on the module too).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

namespace CLI {
class App;
}

namespace zarnetctl {

class FpCommands {
 public:
  // The letters of the secure disks' CD-ROM units, in order; the first is the default device.
  using DiskFinder = std::function<std::vector<char>()>;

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

  // What Ctrl-C does while an enrolment runs: the enrolment is cancelled after the current read.
  static void RequestCancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnetctl
