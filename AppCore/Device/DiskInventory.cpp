/*
 * Finds and describes the units of the disk through the vendor API. ScanSecureDisks walks the
 * drive-letter bitmask and keeps the CD-ROM letters that the API recognises as the disk.
 * LettersByLun and ReadUnits map a device id to its per-LUN letters and read the partition table
 * into UnitInfo records, adding the lock status of secure units. SecureUnitLetter and IdentifyUnit
 * build on these to get from one letter to the secure unit's letter, or to the device id and LUN
 * behind a letter.
 */
#include "Device/DiskInventory.h"

#include "Ardeno_USB_APP_API.h"
#include "Func/MyFunc.h"
#include "Platform.h"

namespace appcore {

// Only the low four bits of the attribute select the kind; any other value of those bits gives
// "unknown".
const char* UnitKindName(unsigned attribute) {
  switch (attribute & 0x0F) {
    case kUnitCdRom: return "cdrom";
    case kUnitPublic: return "public";
    case kUnitSecure: return "secure";
    case kUnitHidden: return "hidden";
    default: return "unknown";
  }
}

bool IsSecureDiskUnit(char letter) {
  // A failed open counts as not secure; after a successful open the handle is released before the
  // answer is returned.
  ARDENO_HANDLE h = nullptr;
  if (InitDevHandleA_ArdenoAPI(plat::VolumePath(letter).c_str(), &h) != 0) return false;
  const bool secure = IsArdenoDev_ArdenoAPI(h, kDiskFamilies) == 1;
  UnInitDevHandle_ArdenoAPI(&h);
  return secure;
}

DiskScan ScanSecureDisks() {
  DiskScan scan;
  plat::Backend& backend = plat::Current();
  const uint32_t present = backend.LogicalDrives();
  // Bit i of the mask stands for letter 'A' + i, so 26 bits cover A to Z.
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    if (backend.DriveTypeOf(letter) != plat::kDriveCdRom) continue;
    if (IsSecureDiskUnit(letter)) {
      scan.disks.push_back(letter);
      continue;
    }
    // A CD-ROM letter that is not the disk is opened to see whether access was refused; only the
    // first such path is kept.
    uint32_t error = 0;
    if (!backend.Open(plat::VolumePath(letter), {}, error) && error == plat::kErrAccessDenied && scan.deniedPath.empty())
      scan.deniedPath = plat::VolumePath(letter);
  }
  // The denied path only matters when no disk was found, so any hit discards it.
  if (!scan.disks.empty()) scan.deniedPath.clear();
  return scan;
}

std::map<unsigned, char> LettersByLun(unsigned deviceId) {
  std::map<unsigned, char> letters;
  const uint32_t present = plat::Current().LogicalDrives();
  // The loop starts at 3, so A, B and C are never looked at. If two letters report the same LUN,
  // the later letter wins.
  for (int i = 3; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    unsigned id = 0;
    unsigned char lun = 0;
    if (GetDevIdByLetterA_ArdenoAPI(letter, &id) == 0 && id == deviceId && GetLunByLetterA_ArdenoAPI(letter, &lun) == 0)
      letters[lun] = letter;
  }
  return letters;
}

unsigned ReadUnits(char letter, unsigned& deviceId, std::vector<UnitInfo>& units) {
  units.clear();
  ArdenoUSBDevLunInfoAll table{};
  // size is set to the whole struct so the API knows how much it may fill.
  table.size = sizeof table;
  unsigned result = GetAllPartsInfoByLetterA_ArdenoAPI(letter, &table);
  if (result == kErrSuccess) result = GetDevIdByLetterA_ArdenoAPI(letter, &deviceId);
  if (result != kErrSuccess) return result;
  const std::map<unsigned, char> letters = LettersByLun(deviceId);
  // The count the device reports is capped at the array length, so a larger count never reads past
  // units.
  const unsigned count = table.count > std::size(table.units) ? static_cast<unsigned>(std::size(table.units)) : table.count;
  for (unsigned n = 0; n < count; ++n) {
    const ArdenoUSBDevLunInfo& u = table.units[n];
    UnitInfo info;
    // lun is the table index n, which is also the key LettersByLun uses; a unit with no mounted
    // letter keeps the default letter.
    info.lun = n;
    info.attribute = u.attribute;
    info.startSector = u.startSector;
    info.sectors = u.sectorCount;
    if (auto at = letters.find(n); at != letters.end()) info.letter = at->second;
    unsigned char locked = 0;
    // Lock status is asked only for secure units; if the query fails, locked keeps its default.
    if (info.Kind() == kUnitSecure &&
        GetLunLockStatusByLetterA_ArdenoAPI(letter, static_cast<unsigned char>(n), &locked) == kErrSuccess)
      info.locked = locked == 1;
    units.push_back(info);
  }
  return kErrSuccess;
}

// Returns 0 when the table cannot be read or no secure unit has a letter; otherwise it returns the
// letter of the first secure unit in table order that has one.
char SecureUnitLetter(char letter) {
  unsigned deviceId = 0;
  std::vector<UnitInfo> units;
  if (ReadUnits(letter, deviceId, units) != kErrSuccess) return 0;
  for (const UnitInfo& u : units)
    if (u.Kind() == kUnitSecure && u.letter != 0) return u.letter;
  return 0;
}

// A letter not of kDiskFamilies, or a failed id lookup, gives no owner; the lun is filled only if
// its own lookup succeeds.
std::optional<UnitOwner> IdentifyUnit(char letter) {
  UnitOwner owner;
  if (IsArdenoDevByLogicA_ArdenoAPI(letter, kDiskFamilies) != 1 || GetDevIdByLetterA_ArdenoAPI(letter, &owner.deviceId) != 0)
    return std::nullopt;
  unsigned char lun = 0;
  if (GetLunByLetterA_ArdenoAPI(letter, &lun) == 0) owner.lun = lun;
  return owner;
}

}  // namespace appcore
