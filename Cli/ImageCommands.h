// zarnetctl image write: an ISO image onto the CD-ROM unit.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zarnetctl {

class ImageCommands {
 public:
  // `secureLetters` lists the CD-ROM units that identify as the secure disk.
  ImageCommands(CLI::App& app, std::function<std::vector<char>()> secureLetters);
  bool Parsed() const;
  int Run();

 private:
  int Write();

  std::function<std::vector<char>()> secureLetters_;
  CLI::App* image_ = nullptr;
  CLI::App* write_ = nullptr;
  std::string file_;
  std::string device_;
};

}  // namespace zarnetctl
