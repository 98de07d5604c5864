// zarnetctl units and zarnetctl watch.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <string>

#include "Device.h"

namespace zarnetctl {

class DiskCommands {
 public:
  // `secureLetters` lists the CD-ROM units that identify as the secure disk.
  DiskCommands(CLI::App& app, DiskFinder secureLetters);
  bool Parsed() const;
  int Run();
  // With --json, what the command found or did, for the result line (Output.h).
  const nlohmann::json& Result() const { return result_; }

 private:
  int Units();
  int Watch();

  DiskFinder secureLetters_;
  CLI::App* units_ = nullptr;
  CLI::App* watch_ = nullptr;
  std::string device_;
  bool json_ = false;
  nlohmann::json result_ = nlohmann::json::object();
};

}  // namespace zarnetctl
