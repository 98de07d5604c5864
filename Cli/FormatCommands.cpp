/*
 * Runs "zarnetctl format". The constructor registers the subcommand's options. Run rejects --drive
 * when it is mixed with --lun or --vendor-commands, then picks the unit format (the library's
 * letter-based calls) or the whole-drive format (by physical drive index). Both paths check all
 * they can before the confirmation and set result_ to an "unchanged" state before the first write.
 * They format with a ProgressBar fed through DrawPercent, then record what the target was left in
 * and throw CliError on failure. An interrupt is polled only before the first write and after the
 * format, which decides between the failure code and kExitInterrupted.
 */
#include "FormatCommands.h"

#include <cctype>
#include <iostream>
#include <map>
#include <string>

#include "ArdenoInternal.h"
#include "Ardeno_USB_APP_API.h"
#include "Console.h"
#include "Device.h"
#include "Errors.h"
#include "PhyDrive/PhyDrive.h"
#include "Platform.h"
#include "ProgressBar.h"
#include "Terminal/Terminal.h"

namespace zarnetctl {
namespace {

// The values are passed unchanged as the file-system selector of FormatDevByPhysicalA_ArdenoAPI.
// Keys are lower case, so DriveFormat lowers --fs before the lookup.
const std::map<std::string, unsigned> kFileSystems = {{"ntfs", 0}, {"fat32", 1}, {"exfat", 2}};

// Matches the library's progress callback: the opaque pointer is the ProgressBar given as user
// data, and the third argument is ignored.
void DrawPercent(unsigned percent, void* bar, unsigned) { static_cast<ProgressBar*>(bar)->Draw(percent); }

// A format once started is not broken off: the library gives no way to stop it between its steps,
// and a half-written file system is worse than a finished one. An interrupt that came before the
// first write ends the command with nothing changed; one that came during the format ends it with
// 130 once the format is over, saying what the unit holds.
void StopIfInterrupted() {
  // Called only before the format call, so an interrupt seen here always means nothing was
  // written.
  if (plat::term::Interrupted()) throw CliError(kExitInterrupted, "interrupted; nothing was changed");
}

// The unit's state after a format that ended with `result`, for the result line.
const char* LeftState(unsigned result) { return result == 0 ? "formatted" : "unusable"; }

}  // namespace

FormatCommands::FormatCommands(CLI::App& app) {
  format_ = app.add_subcommand("format", "give a unit of the secure disk a fresh, empty file system (erases it)");
  // The letter is required even with --lun, since the library finds the disk through it.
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
  format_->add_flag("--json", json_, "end with a JSON result line");
}

bool FormatCommands::Parsed() const { return format_->parsed(); }

int FormatCommands::Run() {
  // The scope covers the whole command, so Interrupted() can be polled both before the first write
  // and after the format.
  const plat::term::InterruptScope interrupts;
  const char letter = ResolveLetter(letter_, {});
  if (drive_ && (lun_ || vendorCommands_)) {
    throw CliError(kExitUsage,
                   "--drive formats the whole drive; --lun and --vendor-commands belong to the unit format");
  }
  return drive_ ? DriveFormat(letter) : UnitFormat(letter);
}

int FormatCommands::UnitFormat(char letter) {
  // The label is checked before the disk is touched, so a bad label ends the command with exit
  // kExitUsage and no disk I/O.
  if (!ardeno::op::UnitLabelAllowed(label_.c_str())) {
    throw CliError(kExitUsage, "the label \"" + label_ +
                                   "\" is not allowed: at most 11 bytes and none of * + = [ ] : ; \" \\ | < > , . ? /");
  }
  // The option is unsigned, so only the upper bound needs a check: unit numbers run from 0 to 5.
  if (lun_ && *lun_ > 5) throw CliError(kExitUsage, "--lun takes a unit number from 0 to 5");
  // Everything that can be known before anything is written is checked before the question.
  PrepareDisk(plat::VolumePath(letter));
  // With no --lun, ReadUnitFacts decides the unit from the letter, and unit.lun names it in every
  // later message.
  const UnitFacts unit = ReadUnitFacts(letter, lun_);
  if (unit.kind == kUnitCdRom) throw CliError(kExitFailed, "LUN " + std::to_string(unit.lun) + ": " + DescribeResult(kResultCdRomUnit));
  // A locked secure unit is refused before the question, with the step the user has to take first.
  if (unit.locked) {
    throw CliError(kExitFailed, "LUN " + std::to_string(unit.lun) +
                                    " is the secure unit and it is locked; unlock it before it is formatted");
  }
  Confirm(DescribeUnit(unit), yes_);
  const std::string what = "LUN " + std::to_string(unit.lun) + " (" + UnitKindName(unit.kind) + ") of the disk of " +
                           std::string(1, letter) + ":";
  // Set before the last interrupt check, so a result line written after StopIfInterrupted throws
  // still says "unchanged" and "formatted": false.
  result_ = {{"lun", unit.lun}, {"kind", UnitKindName(unit.kind)}, {"label", label_}, {"formatted", false},
             {"unit", "unchanged"}};
  StopIfInterrupted();
  ProgressBar bar;
  unsigned result = 0;
  // --lun picks the Ex calls, which take a unit number; otherwise the letter's own unit is
  // formatted. --vendor-commands picks the Dev calls in either case.
  if (lun_) {
    const auto lun = static_cast<unsigned char>(*lun_);
    result = vendorCommands_ ? FormatDevExByLetterA_ArdenoAPI(letter, lun, label_.c_str(), &DrawPercent, &bar, 0)
                             : FormatExByLetterA_ArdenoAPI(letter, lun, label_.c_str(), &DrawPercent, &bar, 0);
  } else {
    result = vendorCommands_ ? FormatDevByLetterA_ArdenoAPI(letter, label_.c_str(), &DrawPercent, &bar, 0)
                             : FormatByLetterA_ArdenoAPI(letter, label_.c_str(), &DrawPercent, &bar, 0);
  }
  bar.Finish();
  // Read after the format: any Ctrl-C that came during it is only acted on now, once the file
  // system is complete.
  const bool interrupted = plat::term::Interrupted();
  // A bad parameter is refused before anything is written.
  result_["unit"] = result == kResultBadParameter ? "unchanged" : LeftState(result);
  result_["formatted"] = result == 0;
  if (result == kResultBadParameter) {
    throw CliError(interrupted ? kExitInterrupted : kExitFailed,
                   "formatting " + what + " failed: " + DescribeResult(result) +
                       "; the unit may be too small or too large for a FAT16/FAT32 volume");
  }
  if (result != 0) {
    // Checks whether the disk has gone, so the message can add that the format must be repeated
    // once the disk is back.
    const bool gone = DriveGone(letter);
    throw CliError(interrupted ? kExitInterrupted : kExitFailed,
                   std::string(interrupted ? "interrupted; " : "") + "formatting " + what +
                       " failed: " + FailureCause(letter, result) + "; LUN " + std::to_string(unit.lun) +
                       " is left without a usable file system: format it again" + (gone ? " once the disk is back" : "") +
                       " (--log FILE records the step that failed)");
  }
  // The format succeeded, yet the command still exits kExitInterrupted; the message says the unit
  // holds a fresh file system.
  if (interrupted) {
    throw CliError(kExitInterrupted, "interrupted after the format had finished: " + what + " holds a fresh, empty "
                                     "file system");
  }
  if (!json_) {
    std::cout << "formatted " << what << (label_.empty() ? "" : " as \"" + label_ + "\"") << "\n";
  }
  return kExitOk;
}

int FormatCommands::DriveFormat(char letter) {
  PrepareDisk(plat::VolumePath(letter));  // the drive format erases only the secure disk
  int driveType = 0, index = -1;
  // A successful lookup that still yields a negative index is refused like a failed one.
  if (GetPhyNoByLogicalLetter_ArdenoAPI(letter, &driveType, &index) != 0 || index < 0)
    throw CliError(kExitFailed, std::string(1, letter) + ": is not on a physical drive");
  // Index 0 is refused outright, whatever --yes says.
  if (index == 0) {
    throw CliError(kExitFailed,
                   std::string(1, letter) + ": is on the system's first drive, which is never formatted");
  }
  const UnitFacts unit = ReadUnitFacts(letter);
  if (unit.kind == kUnitCdRom) throw CliError(kExitFailed, std::string(1, letter) + ": " + DescribeResult(kResultCdRomUnit));
  std::string fs = fileSystem_;
  // Lowers the value before kFileSystems.at: "ExFAT" becomes "exfat". The IsMember check keeps the
  // value to the three keys, so at() finds it.
  for (auto& c : fs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The "Security" default applies to --drive only; the unit format passes an empty label on as
  // given.
  const std::string label = label_.empty() ? "Security" : label_;
  const std::string what = "physical drive " + std::to_string(index) + " (" + letter + ":)";
  Confirm("  the whole " + what + ", that is\n" + DescribeUnit(unit), yes_);
  result_ = {{"physical_index", index}, {"file_system", fs}, {"label", label}, {"formatted", false},
             {"drive", "unchanged"}};
  StopIfInterrupted();
  ProgressBar bar;
  // The cast is done after index 0 and negative indexes were refused, so it only ever sees a
  // positive index.
  const unsigned result = FormatDevByPhysicalA_ArdenoAPI(static_cast<unsigned>(index), kFileSystems.at(fs),
                                                         label.c_str(), &DrawPercent, &bar, 0);
  bar.Finish();
  const bool interrupted = plat::term::Interrupted();
  result_["drive"] = result == kResultBadParameter ? "unchanged" : LeftState(result);
  result_["formatted"] = result == 0;
  // In this path a bad-parameter result is put down to the label not fitting the chosen file
  // system.
  if (result == kResultBadParameter) {
    throw CliError(interrupted ? kExitInterrupted : kExitFailed,
                   "formatting " + what + " failed: " + DescribeResult(result) + "; the label \"" + label +
                       "\" does not fit " + fs);
  }
  if (result != 0) {
    const bool gone = DriveGone(letter);
    throw CliError(interrupted ? kExitInterrupted : kExitFailed,
                   std::string(interrupted ? "interrupted; " : "") + "formatting " + what + " failed: " +
                       FailureCause(letter, result) +
                       "; the drive is left without a usable file system (its partition table may be "
                       "wiped): format it again" + (gone ? " once the disk is back" : ""));
  }
  // As in UnitFormat, a late interrupt still exits kExitInterrupted but reports the fresh file
  // system, naming its type.
  if (interrupted) {
    throw CliError(kExitInterrupted, "interrupted after the format had finished: " + what + " holds a fresh, empty " +
                                         fs + " file system");
  }
  if (!json_) {
    std::cout << "formatted " << what << " as " << fs << " \"" << label << "\"\n";
  }
  return kExitOk;
}

}  // namespace zarnetctl
