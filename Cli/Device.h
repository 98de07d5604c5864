// How every zarnetctl command finds its disk: the backend checked first, then --device (a drive
// letter or a device path) or the first secure disk found, then access to it, then the payload
// cipher its firmware version calls for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Device/DiskInventory.h"

namespace zarnetctl {

// Throws CliError 2 when ZARNET_EMULATOR names no emulator, 8 when the emulator it names does
// not answer; returns when the platform's drives can be reached.
void RequireBackend();

using appcore::IsSecureDiskUnit;

// The CD-ROM units that identify as the secure disk, in letter order. Throws CliError 7 when
// none was found and the system refused access to a CD-ROM unit, 1 when none was found and a
// CD-ROM unit does not answer at all (a disk whose transfers fail is not "no disk").
std::vector<char> SecureLetters();
using DiskFinder = std::function<std::vector<char>()>;

// The words for a command that ended with exit `code` when the system refused one of the
// command's transfers to the disk for want of permission (the kernel keeps WRITE BUFFER to
// privileged callers): the device library's results cannot tell that refusal from a disk that did
// not answer. Empty unless the command failed (1 or 3) after such a refusal; the exit is then 7.
// The platform's note of the refusal is taken either way.
std::string RefusalOfFailure(int code);

// A --device value that must be a drive letter ("e" or "E:"); empty: the first disk `find`
// names. Throws CliError 2 for anything else, 3 when `find` names none.
char ResolveLetter(const std::string& device, const DiskFinder& find);

// Makes the disk behind `path` (a letter's volume path or a device path) ready for commands:
// throws CliError 3 when there is no such drive or it is no secure disk, 7 when the system
// refuses access, 1 when the drive does not answer at all (its transfers fail); then selects the payload cipher by
// the firmware version, and claims the disk for the rest of the run (9 while another program has
// it; see ClaimForTheRun in Device.cpp). Returns the firmware version number.
unsigned PrepareDisk(const std::string& path);

using appcore::kUnitCdRom;
using appcore::kUnitHidden;
using appcore::kUnitPublic;
using appcore::kUnitSecure;
using appcore::UnitKindName;

// What a command that erases a unit shows before it asks.
struct UnitFacts {
  char letter = 0;       // the letter the unit was named through
  unsigned lun = 0;
  unsigned kind = 0;     // UnitKind
  unsigned long long bytes = 0;
  bool locked = false;   // a secure unit that is closed
  std::string serial;    // the disk's serial text
  unsigned deviceId = 0;
};

// Reads the facts of unit `lun` (default: the letter's own unit) of the disk behind `letter`.
// Throws CliError 2 for a LUN beyond the disk's table, 1 when the disk does not answer.
UnitFacts ReadUnitFacts(char letter, std::optional<unsigned> lun = std::nullopt);
// "  LUN 1, public unit, 256.0 MiB, letter E:\n  of the disk with serial ZD..., device id 0x..."
std::string DescribeUnit(const UnitFacts& unit);

// Why an operation on the disk behind `letter` that answered `result` failed, in words that name
// the cause: the disk went away, a transfer failed, the disk refused a command, or the result's
// text; always ending "(error N)". Looks at the disk again to tell them apart.
std::string FailureCause(char letter, unsigned result);
// True when the drive `letter` is no longer there (the disk was unplugged or re-enumerated away).
bool DriveGone(char letter);

// A disk unit named by letter or by device path; closes its handle when done.
class DiskUnit {
 public:
  // `device`: a letter, a path, or empty for the first secure disk. Prepared as PrepareDisk says.
  explicit DiskUnit(const std::optional<std::string>& device);
  ~DiskUnit();
  DiskUnit(const DiskUnit&) = delete;
  DiskUnit& operator=(const DiskUnit&) = delete;

  const std::string& Name() const { return name_; }
  unsigned FirmwareVersion() const { return firmware_; }

  // Calls the by-letter or the by-handle form of an operation.
  template <typename ByLetter, typename ByHandle, typename... Args>
  unsigned Call(ByLetter byLetter, ByHandle byHandle, Args... args) const {
    return letter_ != 0 ? byLetter(letter_, args...) : byHandle(handle_, args...);
  }

 private:
  std::string name_;
  char letter_ = 0;
  ARDENO_HANDLE handle_ = nullptr;
  unsigned firmware_ = 0;
};

}  // namespace zarnetctl
