// zarnetctl units and zarnetctl watch.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace zarnetctl {

class DiskCommands {
 public:
  // `secureLetters` lists the CD-ROM units that identify as the secure disk.
  DiskCommands(CLI::App& app, std::function<std::vector<char>()> secureLetters);
  bool Parsed() const;
  int Run();

 private:
  int Units();
  int Watch();

  std::function<std::vector<char>()> secureLetters_;
  CLI::App* units_ = nullptr;
  CLI::App* watch_ = nullptr;
  std::string device_;
  bool json_ = false;
};

}  // namespace zarnetctl
