// Which units belong to the secure disk: written once, for the programs and zarnetctl.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace appcore {

// The family mask the suite identifies the disk by.
inline constexpr unsigned kDiskFamilies = 64;

// Unit kinds, the low four bits of a unit's attribute.
enum UnitKind : unsigned { kUnitCdRom = 1, kUnitPublic = 2, kUnitSecure = 4, kUnitHidden = 8 };
const char* UnitKindName(unsigned attribute);

// True when the letter's unit answers the secure disk's private inquiry.
bool IsSecureDiskUnit(char letter);

struct DiskScan {
  std::vector<char> disks;   // the CD-ROM units that identify as the secure disk, in letter order
  std::string deniedPath;    // the first CD-ROM unit the system refused to open, when none was found
};
DiskScan ScanSecureDisks();

// The letters of the units of disk `deviceId` presented now, by LUN.
std::map<unsigned, char> LettersByLun(unsigned deviceId);

struct UnitInfo {
  unsigned lun = 0;
  unsigned attribute = 0;
  unsigned startSector = 0;
  unsigned sectors = 0;
  std::optional<bool> locked;  // secure units whose lock status could be read
  char letter = 0;             // 0 when the unit is not presented
  unsigned Kind() const { return attribute & 0x0F; }
};
// The unit table of the disk behind `letter`, with letters and lock states. 0, or the code of the
// failing read.
unsigned ReadUnits(char letter, unsigned& deviceId, std::vector<UnitInfo>& units);

// The letter of the disk's secure unit when it is presented, else 0 (the search finds the CD-ROM
// unit; an unlocked disk presents its secure unit under a letter of its own).
char SecureUnitLetter(char letter);

// The disk and LUN a lettered unit belongs to, when it is a unit of a secure disk.
struct UnitOwner {
  unsigned deviceId = 0;
  std::optional<unsigned> lun;
};
std::optional<UnitOwner> IdentifyUnit(char letter);

}  // namespace appcore
