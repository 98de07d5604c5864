/*
 * Registers `image write` and runs it: the file is checked on disk, the drive letter resolved, the
 * unit confirmed to be the CD-ROM one and large enough, the user asked, and then the device
 * library writes the image while a callback redraws a progress bar. The callback reaches the bar
 * through a file-scope pointer that is set only for the length of the library call. The JSON
 * result is filled before the write as not written and unchanged, then updated afterwards, so any
 * ending reports what the unit holds.
 */
#include "ImageCommands.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "Ardeno_USB_APP_API.h"
#include "Console.h"
#include "Device.h"
#include "Errors.h"
#include "Platform.h"
#include "ProgressBar.h"
#include "Terminal/Terminal.h"

namespace zarnetctl {
namespace {

// The image writer reports sectors written out of the total, without a context of its own.
ProgressBar* g_bar = nullptr;

void DrawBar(unsigned total, unsigned done, unsigned, unsigned) {
  // The product is taken in 64 bits so that 100 * done cannot overflow; for 1500 of 3000 sectors
  // this gives 50, and a total of 0 draws as 100.
  const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(std::min(100ull, 100ull * done / total));
  // The pointer is non-null only while Write's library call runs.
  if (g_bar != nullptr) g_bar->Draw(percent, "(" + std::to_string(done) + "/" + std::to_string(total) + " sectors)");
}

// The image's size; CliError 2 for a file that cannot be an image.
unsigned long long CheckImageFile(const std::string& file) {
  namespace fs = std::filesystem;
  // With the error_code overloads nothing here throws; a missing path gives a status that fails
  // the exists check, and file_size on anything unreadable sets `error`.
  std::error_code error;
  const fs::file_status status = fs::status(fs::u8path(file), error);
  if (!fs::exists(status)) throw CliError(kExitUsage, "there is no file " + file);
  if (fs::is_directory(status)) throw CliError(kExitUsage, file + " is a folder, not an image file");
  const auto size = fs::file_size(fs::u8path(file), error);
  if (error) throw CliError(kExitUsage, "cannot read " + file + ": " + error.message());
  if (size == 0) throw CliError(kExitUsage, file + " is empty");
  return size;
}

}  // namespace

ImageCommands::ImageCommands(CLI::App& app, DiskFinder secureLetters) : secureLetters_(std::move(secureLetters)) {
  image_ = app.add_subcommand("image", "images on the disk's CD-ROM unit");
  image_->require_subcommand(1);
  write_ = image_->add_subcommand("write", "write an ISO image onto the CD-ROM unit (replacing what it holds), "
                                           "reading every sector back");
  write_->add_option("FILE", file_, "the image file")->required();
  write_->add_option("--device", device_, "drive letter of the CD-ROM unit (default: the first secure disk)");
  write_->add_flag("--yes,-y", yes_, "do not ask before overwriting the CD-ROM unit");
  write_->add_flag("--json", json_, "end with a JSON result line");
}

bool ImageCommands::Parsed() const { return image_->parsed(); }

int ImageCommands::Run() { return Write(); }

// A write once started runs to its end (the library cannot stop it between sectors, and stopping
// it would leave a broken image); an interrupt ends the command with 130 before the first sector
// or after the last, and the result says what the CD-ROM unit holds.
int ImageCommands::Write() {
  // Held for the whole command so that Interrupted() can be checked both before the first sector
  // and after the last.
  const plat::term::InterruptScope interrupts;
  const unsigned long long size = CheckImageFile(file_);
  const char letter = ResolveLetter(device_, secureLetters_);
  PrepareDisk(plat::VolumePath(letter));
  const UnitFacts unit = ReadUnitFacts(letter);
  if (unit.kind != kUnitCdRom) {
    throw CliError(kExitFailed, std::string(1, letter) + ": is the " + UnitKindName(unit.kind) +
                                    " unit; an image goes onto the CD-ROM unit");
  }
  if (size > unit.bytes) {
    throw CliError(kExitFailed, file_ + " (" + std::to_string(size) + " bytes) does not fit the CD-ROM unit (" +
                                    std::to_string(unit.bytes) + " bytes)");
  }
  Confirm(DescribeUnit(unit) + "\n  (its contents are replaced by " + file_ + ")", yes_);
  // Set only after the confirmation, so a refusal leaves the result empty; the write is first
  // recorded as not done and the unit as unchanged.
  result_ = {{"letter", std::string(1, letter)}, {"file", file_}, {"bytes", size}, {"written", false},
             {"cdrom_unit", "unchanged"}};
  // This is the last point at which stopping leaves the CD-ROM unit untouched.
  if (plat::term::Interrupted()) throw CliError(kExitInterrupted, "interrupted; nothing was changed");
  ProgressBar bar;
  g_bar = &bar;
  const unsigned result = WriteISOByLetterA_ArdenoAPI(letter, file_.c_str(), &DrawBar, 0, 0);
  // Cleared before Finish so that no later callback can draw on a bar that is about to end.
  g_bar = nullptr;
  bar.Finish();
  // Sampled once after the write, so that both outcomes below are judged by the same reading.
  const bool interrupted = plat::term::Interrupted();
  result_["written"] = result == 0;
  result_["cdrom_unit"] = result == 0 ? "written" : "incomplete";
  if (result != 0) {
    // A disk that vanished during the write adds "once the disk is back" to the advice.
    const bool gone = DriveGone(letter);
    throw CliError(interrupted ? kExitInterrupted : kExitFailed,
                   std::string(interrupted ? "interrupted; " : "") + "writing " + file_ + " onto " +
                       std::string(1, letter) + ": failed: " + FailureCause(letter, result) +
                       "; the CD-ROM unit holds an incomplete image: write the image again" +
                       (gone ? " once the disk is back" : ""));
  }
  // The write succeeded and the result already says so, but an interrupt during it still ends the
  // command with 130.
  if (interrupted) {
    throw CliError(kExitInterrupted, "interrupted after the write had finished: " + std::string(1, letter) +
                                         ": holds the whole image of " + file_ + ", read back");
  }
  // With --json, the result line takes the place of this text.
  if (!json_) {
    std::cout << "wrote " << file_ << " onto " << letter << ":\n";
  }
  return kExitOk;
}

}  // namespace zarnetctl
