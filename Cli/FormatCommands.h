// zarnetctl format: a fresh file system on a unit of the secure disk, either laid through the
// bridge's own sector commands (a FAT16 or FAT32 volume on one unit) or, with --drive, through the
// platform on the whole drive behind a letter (partition table, then exFAT, FAT32 or NTFS).
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zarnetctl {

class FormatCommands {
 public:
  explicit FormatCommands(CLI::App& app);
  bool Parsed() const;
  // Checks everything it can, shows what will be erased and asks (unless --yes), then formats.
  // Throws CliError.
  int Run();
  // With --json, what the command found or did, for the result line (Output.h).
  const nlohmann::json& Result() const { return result_; }

 private:
  int UnitFormat(char letter);
  int DriveFormat(char letter);

  CLI::App* format_ = nullptr;
  std::string letter_;
  std::string label_;
  std::optional<unsigned> lun_;
  bool vendorCommands_ = false;
  bool drive_ = false;
  std::string fileSystem_ = "exfat";
  bool yes_ = false;
  bool json_ = false;
  nlohmann::json result_ = nlohmann::json::object();
};

}  // namespace zarnetctl
