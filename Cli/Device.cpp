/*
 * Finds and prepares the disk a zarnetctl command works on, and turns device-library failures into
 * exit codes and words. PrepareDisk probes the path, reads the firmware version record through a
 * short-lived handle and checks that it is a secure-disk record. It then selects the payload
 * cipher from that version and claims the disk for the run. DiskUnit runs PrepareDisk for a letter
 * or a device path, and for a path keeps a handle open for Call. SecureLetters and ResolveLetter
 * pick the default disk, ReadUnitFacts gathers what an erase shows, and FailureCause and NoAnswer
 * look at the disk again to tell an unplugged or silent disk from a refusal.
 */
#include "Device.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Device/DiskClaim.h"
#include "Errors.h"
#include "Lock/DiskClaim.h"
#include "Platform.h"
#include "Text.h"

namespace zarnetctl {
namespace {

constexpr unsigned char kSecureDiskRecord = 2;  // first byte of the secure disk's version record

// Accepts one letter with an optional colon, so "e" and "E:" both give 'E'. Text such as
// "/dev/sr0" fails, and DiskUnit then treats it as a path.
bool LetterOf(const std::string& text, char& letter) {
  const bool shape = text.size() == 1 || (text.size() == 2 && text[1] == ':');
  if (!shape || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return true;
}

// A path that parses as a lettered volume path is shown as "D:"; any other path is returned
// unchanged.
std::string Shown(const std::string& path) {
  char letter = 0;
  if (plat::ParseVolumePath(path, letter)) return std::string(1, letter) + ":";
  return path;
}

// "D: (/dev/sr0)", or the path as given when it names no lettered unit.
std::string ShownWithNode(const std::string& path) {
  char letter = 0;
  std::string node;
  if (plat::ParseVolumePath(path, letter)) node = plat::Current().SystemPath(letter);
  return Shown(path) + (node.empty() ? "" : " (" + node + ")");
}

std::string AccessHint(const std::string& path) {
  return "permission denied on " + ShownWithNode(path) +
         ": the disk's device nodes need read and write access (root, or the disk and cdrom groups)";
}

// The system error when the unit at `path` does not answer a standard inquiry at all (the request
// fails below the device, or the system fails it), else 0. A unit that answers, even with a
// refusal, is there and talking.
uint32_t NoAnswer(const std::string& path) {
  uint32_t error = 0;
  const auto device = plat::Current().Open(path, {}, error);
  // Denied access counts as an answer, so a unit the user may not open is not reported as silent.
  if (!device) return error == plat::kErrAccessDenied ? 0 : error;
  unsigned char inquiry[36] = {};
  plat::ScsiRequest request;
  // A 6-byte INQUIRY whose last byte is the allocation length, here the 36 bytes of the buffer.
  request.cdb = {0x12, 0, 0, 0, sizeof inquiry};
  request.cdbLength = 6;
  request.direction = plat::kDataIn;
  request.dataLength = sizeof inquiry;
  request.data = inquiry;
  const plat::ScsiReply reply = device->ScsiPassThrough(request);
  const plat::ScsiResult result = reply.Result();
  // Only transport and system failures mean no answer; any other result, including a refusal by
  // the unit, returns 0.
  if (result != plat::ScsiResult::kTransportError && result != plat::ScsiResult::kOsError) return 0;
  // A failure without a system error still returns nonzero by falling back to the I/O error code,
  // so callers can test against 0.
  return reply.systemError != 0 ? reply.systemError : plat::kErrIo;
}

std::string NoAnswerText(const std::string& path, uint32_t systemError) {
  return Shown(path) + " does not answer: its transfers fail (system error " + std::to_string(systemError) + ")";
}

}  // namespace

bool DriveGone(char letter) {
  // Bit n of the logical-drive mask stands for letter 'A'+n, so D tests bit 3. The letter must be
  // an upper-case A to Z.
  if ((plat::Current().LogicalDrives() & (1u << (letter - 'A'))) == 0) return true;
  uint32_t error = 0;
  // A drive still in the mask is gone only when its volume fails to open for a reason other than
  // denied access.
  return !plat::Current().Open(plat::VolumePath(letter), {}, error) && error != plat::kErrAccessDenied;
}

std::string FailureCause(char letter, unsigned result) {
  const std::string code = " (error " + std::to_string(result) + ")";
  // Causes are tested from most to least drastic: a vanished drive, then a unit that no longer
  // answers an inquiry, then the code itself. For example, result 5 on a disk that is present and
  // answering gives "the disk refused a command... (error 5)".
  if (DriveGone(letter)) return "the disk went away (was it unplugged?)" + code;
  if (NoAnswer(plat::VolumePath(letter)) != 0) return "the disk stopped answering: its transfers fail" + code;
  switch (result) {
    case 1: return "a transfer to the disk failed" + code;
    case 5: return "the disk refused a command, or its answer did not check out" + code;
    default: return DescribeResult(result);
  }
}

std::string RefusalOfFailure(int code) {
  // The note is taken before the code is checked, so it is cleared whether or not text is
  // returned.
  const std::string path = plat::TakeRefusedPassThrough();
  if (path.empty() || (code != kExitFailed && code != kExitNoDisk)) return {};
  return "permission denied: the system refused a command to " + ShownWithNode(path) +
         "; the disk's commands need root, or the privileged helper zarnet-helper installed";
}

void RequireBackend() {
  const plat::BackendStatus status = plat::Current().Status();
  switch (status.kind) {
    case plat::BackendStatus::kReady: return;
    case plat::BackendStatus::kBadSetting: throw CliError(kExitUsage, status.message);
    case plat::BackendStatus::kUnreachable: throw CliError(kExitUnreachable, status.message);
  }
  // Reached only for a status kind that the switch does not list.
  throw CliError(kExitFailed, status.message);
}

std::vector<char> SecureLetters() {
  const appcore::DiskScan scan = appcore::ScanSecureDisks();
  // A denied CD-ROM matters only when nothing was found; if at least one disk was found, the
  // denial is ignored.
  if (scan.disks.empty() && !scan.deniedPath.empty()) throw CliError(kExitPermission, AccessHint(scan.deniedPath));
  if (scan.disks.empty()) {
    // A secure disk whose every transfer fails does not identify: say so rather than "no disk".
    const uint32_t present = plat::Current().LogicalDrives();
    // Starts at i = 3, letter D, so A to C are skipped. Only CD-ROM drives are probed, and the
    // first silent one ends the search with a failure.
    for (int i = 3; i < 26; ++i) {
      const char letter = static_cast<char>('A' + i);
      if ((present & (1u << i)) == 0 || plat::Current().DriveTypeOf(letter) != plat::kDriveCdRom) continue;
      const std::string path = plat::VolumePath(letter);
      if (const uint32_t error = NoAnswer(path); error != 0) {
        throw CliError(kExitFailed, "no secure disk could be identified: " + NoAnswerText(path, error) +
                                        "; if it is the secure disk, unplug it and plug it in again");
      }
    }
  }
  return scan.disks;
}

char ResolveLetter(const std::string& device, const DiskFinder& find) {
  char letter = 0;
  if (!device.empty()) {
    if (!LetterOf(device, letter)) throw CliError(kExitUsage, "--device takes a drive letter, such as D");
    return letter;
  }
  // With no finder the list is empty and the no-disk error follows; otherwise the first letter
  // found is taken.
  const std::vector<char> disks = find ? find() : std::vector<char>{};
  if (disks.empty()) {
    throw CliError(kExitNoDisk, std::string("no secure disk found (backend: ") + plat::Current().Name() +
                                    "); name one with --device");
  }
  return disks.front();
}

// The claim on the disk a command works on, held until the process ends (one command a run), as
// the flow commands hold theirs: while a GUI program or another zarnetctl has the disk, the
// command is refused with exit 9. A device path names no drive letter to read the identity
// through, and a disk whose identity cannot be read is left to the command's own reads (which
// then name the failure); neither is claimed.
void ClaimForTheRun(const std::string& path) {
  // Function statics keep the claim alive until the process ends. heldKey makes a second call for
  // the same disk return without claiming it twice.
  static std::unique_ptr<plat::DiskClaim> held;
  static std::string heldKey;
  char letter = 0;
  if (!plat::ParseVolumePath(path, letter)) return;
  std::string key;
  // A disk whose identity key cannot be read is left unclaimed instead of failing here.
  if (appcore::ReadDiskKey(letter, key) != 0 || key == heldKey) return;
  plat::ClaimResult result = plat::ClaimResult::kFailed;
  uint32_t systemError = 0;
  std::unique_ptr<plat::DiskClaim> claim = plat::ClaimDisk(key, result, systemError);
  if (result == plat::ClaimResult::kInUse)
    throw CliError(kExitInUse, "the disk is in use by another program; end it and try again");
  if (result != plat::ClaimResult::kClaimed) {
    throw CliError(kExitFailed, "the disk cannot be claimed for this program (system error " +
                                    std::to_string(systemError) + ")");
  }
  // Stored only after a successful claim, so a failed claim throws before any earlier claim is
  // touched.
  held = std::move(claim);
  heldKey = key;
}

unsigned PrepareDisk(const std::string& path) {
  {
    // This probe opens and closes the path only to tell denied access (kExitPermission) from a
    // missing drive (kExitNoDisk) before the library opens it.
    uint32_t error = 0;
    const auto probe = plat::Current().Open(path, {}, error);
    if (!probe && error == plat::kErrAccessDenied) throw CliError(kExitPermission, AccessHint(path));
    if (!probe) throw CliError(kExitNoDisk, "there is no drive " + Shown(path));
  }
  ARDENO_HANDLE h = nullptr;
  if (InitDevHandleA_ArdenoAPI(path.c_str(), &h) != 0) throw CliError(kExitNoDisk, "cannot open " + Shown(path));
  unsigned char record[32] = {};
  const unsigned result = GetFwVersionByHandleA_ArdenoAPI(h, sizeof record, reinterpret_cast<char*>(record));
  // The handle is closed before the result is judged, so none of the throws below leaves it open.
  UnInitDevHandle_ArdenoAPI(&h);
  if (result != 0) {
    // A failed read means a silent disk only when the unit also fails an inquiry; a unit that
    // answers is simply not a secure disk.
    if (const uint32_t error = NoAnswer(path); error != 0) {
      throw CliError(kExitFailed, NoAnswerText(path, error) + "; if it is the secure disk, unplug it and plug it in again");
    }
    throw CliError(kExitNoDisk, Shown(path) + " is not a unit of the secure disk (its firmware version cannot be read: " +
                                    DescribeResult(result) + ")");
  }
  if (record[0] != kSecureDiskRecord) throw CliError(kExitNoDisk, Shown(path) + " is not a unit of the secure disk");
  // The payload cipher depends on the bridge's firmware; the version record itself travels in clear.
  const unsigned version = unsigned{record[2]} | (unsigned{record[3]} << 8);
  SetEncryModeByFWVer(version);
  // The disk is claimed only after it has proved to be a secure disk and its cipher is set.
  ClaimForTheRun(path);
  return version;
}

UnitFacts ReadUnitFacts(char letter, std::optional<unsigned> lun) {
  UnitFacts facts;
  facts.letter = letter;
  ArdenoUSBDevLunInfoAll table{};
  // The library requires the table's own size, 176, on every call.
  table.size = sizeof table;
  Check(GetAllPartsInfoByLetterA_ArdenoAPI(letter, &table), "reading the unit table");
  if (!lun) {
    unsigned char own = 0;
    Check(GetLunByLetterA_ArdenoAPI(letter, &own), "reading the LUN number of " + std::string(1, letter) + ":");
    lun = own;
  }
  // Both bounds are checked because count comes from the disk and could exceed the six slots. For
  // example, count 3 and LUN 3 gives "LUN 0 to 2; there is no LUN 3".
  if (*lun >= table.count || *lun >= std::size(table.units)) {
    throw CliError(kExitUsage, "the disk has " + std::to_string(table.count) + " units (LUN 0 to " +
                                   std::to_string(table.count - 1) + "); there is no LUN " + std::to_string(*lun));
  }
  const ArdenoUSBDevLunInfo& u = table.units[*lun];
  facts.lun = *lun;
  // Bits 0-3 of the attribute hold the unit kind.
  facts.kind = u.attribute & 0x0F;
  // Sectors are 512 bytes. The count is widened first, so 8,388,608 sectors give 4 GiB without
  // 32-bit overflow.
  facts.bytes = static_cast<unsigned long long>(u.sectorCount) * 512u;
  // Only a secure unit has a lock status; other kinds keep locked false.
  if (facts.kind == kUnitSecure) {
    unsigned char locked = 0;
    Check(GetLunLockStatusByLetterA_ArdenoAPI(letter, static_cast<unsigned char>(*lun), &locked),
          "reading the lock status");
    facts.locked = locked == 1;
  }
  ArdenoUSBDevBaseInfoA base{};
  base.size = 64;
  Check(GetUSBDevBaseInfoByLetterA_ArdenoAPI(letter, &base), "reading the disk's serial");
  // strnlen stops at the field's end in case the serial fills all 21 bytes with no terminator.
  facts.serial = Utf8Text({base.serialText, strnlen(base.serialText, sizeof base.serialText)});
  Check(GetDevIdByLetterA_ArdenoAPI(letter, &facts.deviceId), "reading the device id");
  return facts;
}

std::string DescribeUnit(const UnitFacts& unit) {
  return "  LUN " + std::to_string(unit.lun) + ", " + UnitKindName(unit.kind) + " unit, " + MiBText(unit.bytes) +
         ", named through " + std::string(1, unit.letter) + ":\n  of the disk with serial " + unit.serial +
         ", device id " + Hex32(unit.deviceId);
}

DiskUnit::DiskUnit(const std::optional<std::string>& device) {
  std::string path;
  // A device that is not a letter is taken as a path and leaves letter_ at 0. A letter, or no
  // device, gives a volume path.
  if (device && !LetterOf(*device, letter_)) {
    path = *device;
    name_ = *device;
  } else {
    // With no device, ResolveLetter gets SecureLetters as its finder, so the first secure disk
    // found is used.
    if (!device) letter_ = ResolveLetter({}, SecureLetters);
    path = plat::VolumePath(letter_);
    name_ = std::string(1, letter_);
  }
  firmware_ = PrepareDisk(path);
  // Only a path-named unit keeps a handle; Call then uses the by-handle forms, while lettered
  // units use the by-letter forms.
  if (letter_ == 0) {
    const unsigned r = InitDevHandleA_ArdenoAPI(path.c_str(), &handle_);
    if (r != 0) ThrowResult("cannot open " + path, r);
  }
}

DiskUnit::~DiskUnit() {
  // Only a path-named unit holds a handle to close.
  if (handle_ != nullptr) UnInitDevHandle_ArdenoAPI(&handle_);
}

}  // namespace zarnetctl
