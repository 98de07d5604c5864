// zarnetctl image write: an ISO image onto the CD-ROM unit.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <string>

#include "Device.h"

namespace zarnetctl {

class ImageCommands {
 public:
  // `secureLetters` lists the CD-ROM units that identify as the secure disk.
  ImageCommands(CLI::App& app, DiskFinder secureLetters);
  bool Parsed() const;
  // Refuses a folder, an empty file and an image larger than the CD-ROM unit, shows the unit and
  // asks (unless --yes), then writes. Throws CliError.
  int Run();
  // With --json, what the command found or did, for the result line (Output.h).
  const nlohmann::json& Result() const { return result_; }

 private:
  int Write();

  DiskFinder secureLetters_;
  CLI::App* image_ = nullptr;
  CLI::App* write_ = nullptr;
  std::string file_;
  std::string device_;
  bool yes_ = false;
  bool json_ = false;
  nlohmann::json result_ = nlohmann::json::object();
};

}  // namespace zarnetctl
