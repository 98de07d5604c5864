#include "FormatCommands.h"

#include <unistd.h>

#include <cctype>
#include <iostream>
#include <map>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "PhyDrive/PhyDrive.h"
#include "ProgressBar.h"
#include "Results.h"
#include "SecureDisk.h"
#include "ArdenoInternal.h"

namespace zarnetctl {
namespace {

constexpr int kExitFailed = 1;
const std::map<std::string, unsigned> kFileSystems = {{"ntfs", 0}, {"fat32", 1}, {"exfat", 2}};

void DrawPercent(unsigned percent, void*, unsigned) { DrawProgressBar(percent); }

}  // namespace

FormatCommands::FormatCommands(CLI::App& app) {
  format_ = app.add_subcommand("format", "give a unit of the secure disk a fresh, empty file system (erases it)");
  format_->add_option("LETTER", letter_, "drive letter of the unit (with --lun: any letter of the disk)")->required();
  format_->add_option("--label", label_,
                      "volume label: at most 11 bytes, none of * + = [ ] : ; \" \\ | < > , . ? / "
                      "(--drive: default \"Security\")");
  format_->add_option("--lun", lun_, "the unit to format, 0 to 5 (default: the letter's own unit)");
  format_->add_flag("--vendor-commands", vendorCommands_, "move the sectors with the bridge's vendor block commands");
  format_->add_flag("--drive", drive_,
                    "format the whole drive behind the letter through the platform: one partition, then --fs");
  format_->add_option("--fs", fileSystem_, "file system of --drive: exfat (default), fat32 or ntfs")
      ->check(CLI::IsMember({"exfat", "fat32", "ntfs"}, CLI::ignore_case));
  format_->add_flag("--yes,-y", yes_, "do not ask before erasing");
}

bool FormatCommands::Parsed() const { return format_->parsed(); }

bool FormatCommands::Confirmed(const std::string& what) const {
  if (yes_) return true;
  if (::isatty(STDIN_FILENO) == 0) {
    std::cerr << "zarnetctl: formatting " << what << " erases everything on it; add --yes to go on\n";
    return false;
  }
  std::cerr << "Formatting " << what << " erases everything on it. Type yes to go on: " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  if (answer == "yes") return true;
  std::cerr << "zarnetctl: nothing was formatted\n";
  return false;
}

int FormatCommands::Run() {
  if (letter_.size() != 1 || std::isalpha(static_cast<unsigned char>(letter_[0])) == 0) {
    std::cerr << "zarnetctl: format takes a drive letter, such as E\n";
    return kExitFailed;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter_[0])));
  if (drive_ && (lun_ || vendorCommands_)) {
    std::cerr << "zarnetctl: --drive formats the whole drive; --lun and --vendor-commands belong to the unit format\n";
    return kExitFailed;
  }
  return drive_ ? DriveFormat(letter) : UnitFormat(letter);
}

int FormatCommands::UnitFormat(char letter) {
  if (!ardeno::op::UnitLabelAllowed(label_.c_str())) {
    std::cerr << "zarnetctl: the label \"" << label_
              << "\" is not allowed: at most 11 bytes and none of * + = [ ] : ; \" \\ | < > , . ? /\n";
    return kExitFailed;
  }
  if (lun_ && *lun_ > 5) {
    std::cerr << "zarnetctl: --lun takes a unit number from 0 to 5\n";
    return kExitFailed;
  }
  const std::string what = lun_ ? "unit " + std::to_string(*lun_) + " of the disk of " + letter + ":"
                                : std::string("unit ") + letter + ":";
  if (!Confirmed(what)) return kExitFailed;
  unsigned result = 0;
  if (lun_) {
    const auto lun = static_cast<unsigned char>(*lun_);
    result = vendorCommands_ ? FormatDevExByLetterA_ArdenoAPI(letter, lun, label_.c_str(), &DrawPercent, nullptr, 0)
                             : FormatExByLetterA_ArdenoAPI(letter, lun, label_.c_str(), &DrawPercent, nullptr, 0);
  } else {
    result = vendorCommands_ ? FormatDevByLetterA_ArdenoAPI(letter, label_.c_str(), &DrawPercent, nullptr, 0)
                             : FormatByLetterA_ArdenoAPI(letter, label_.c_str(), &DrawPercent, nullptr, 0);
  }
  std::cerr << "\n";
  if (result != 0) {
    std::cerr << "zarnetctl: formatting " << what << " failed: " << DescribeResult(result) << " (error " << result << ")\n";
    if (result == kResultBadParameter) {
      std::cerr << "zarnetctl: the unit may be too small or too large for a FAT16/FAT32 volume\n";
    } else if (result != kResultCdRomUnit) {
      std::cerr << "zarnetctl: a secure unit must be unlocked before it is formatted; --log FILE records the step that failed\n";
    }
    return kExitFailed;
  }
  std::cout << "formatted " << what << (label_.empty() ? "" : " as \"" + label_ + "\"") << "\n";
  return 0;
}

int FormatCommands::DriveFormat(char letter) {
  int driveType = 0, index = -1;
  if (GetPhyNoByLogicalLetter_ArdenoAPI(letter, &driveType, &index) != 0 || index < 0) {
    std::cerr << "zarnetctl: " << letter << ": is not on a physical drive\n";
    return kExitFailed;
  }
  // The drive format works on any disk the system has; this command erases only the secure disk.
  if (!IsSecureDiskUnit(letter)) {
    std::cerr << "zarnetctl: " << letter << ": is not a unit of the secure disk; nothing was formatted\n";
    return kExitFailed;
  }
  if (index == 0) {
    std::cerr << "zarnetctl: " << letter << ": is on the system's first drive, which is never formatted\n";
    return kExitFailed;
  }
  std::string fs = fileSystem_;
  for (auto& c : fs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string label = label_.empty() ? "Security" : label_;
  const std::string what = "physical drive " + std::to_string(index) + " (" + letter + ":)";
  if (!Confirmed(what)) return kExitFailed;
  const unsigned result = FormatDevByPhysicalA_ArdenoAPI(static_cast<unsigned>(index), kFileSystems.at(fs),
                                                         label.c_str(), &DrawPercent, nullptr, 0);
  std::cerr << "\n";
  if (result != 0) {
    std::cerr << "zarnetctl: formatting " << what << " failed: " << DescribeResult(result) << " (error " << result << ")\n";
    if (result == kResultBadParameter) std::cerr << "zarnetctl: the label \"" << label << "\" does not fit " << fs << "\n";
    return kExitFailed;
  }
  std::cout << "formatted " << what << " as " << fs << " \"" << label << "\"\n";
  return 0;
}

}  // namespace zarnetctl
