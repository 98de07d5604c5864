// zarnetctl's commands on the programs' own flows:
//
//   zarnetctl status [--json]                  what the disk and its module are in, read only
//   zarnetctl setup [--yes] [--json]           pair disk and module, or initialise both
//   zarnetctl unlock [--password-stdin] [--json]   log in and open the secure unit
//   zarnetctl lock [--json]                    close the secure unit
//   zarnetctl passwd [--password-stdin] [--json]   change the administrator password
//   zarnetctl reset [--yes] [--json]           reset the disk to its factory state
//
// Each finds the disk as the programs do, claims it (exit 9 while another program has it), and
// hands the module back on every way out. Passwords come from the terminal without echo, or one
// per line from standard input with --password-stdin; never from the command line or the
// environment. With --json a command prints one JSON object per line: progress events and the
// flows' messages; zarnetctl ends them with the result line (Output.h).
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <memory>

namespace CLI {
class App;
}

namespace zarnetctl {

class FlowCommands {
 public:
  explicit FlowCommands(CLI::App& app);
  FlowCommands(CLI::App& app, std::istream& in, std::ostream& out, std::ostream& err);
  ~FlowCommands();
  FlowCommands(const FlowCommands&) = delete;
  FlowCommands& operator=(const FlowCommands&) = delete;

  bool Parsed() const;
  int Run();
  // With --json, what the command found or did, and the state it left the secure unit in
  // ("secure_unit": "open", "locked" or null when unread); for the result line.
  const nlohmann::json& Result() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnetctl
