// zarnetctl image write: an ISO image onto the CD-ROM unit.
#pragma once

#include <CLI/CLI.hpp>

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

 private:
  int Write();

  DiskFinder secureLetters_;
  CLI::App* image_ = nullptr;
  CLI::App* write_ = nullptr;
  std::string file_;
  std::string device_;
  bool yes_ = false;
};

}  // namespace zarnetctl
