// Formatting one unit through the bridge: a FAT16 volume (units of up to 0x400000 sectors) or a
// FAT32 volume (larger units) laid onto a LUN with the bridge's own block commands, every sector
// read back and compared. No file-system driver of the platform takes part, so a unit that shows
// no usable volume can be formatted too.
//
// Layout: the master boot record with one partition from sector 128, the boot sector at 128 and
// its copy at 134 (FSInfo after each), both FATs, and the root directory with the volume label.
// Everything from sector 0 up to the end of the root directory is cleared first.
//
// Progress goes through an ArdenoPercentProgress callback (may be null) as (percent, userData,
// reserved), Z + 17 steps in all for Z cleared sectors, ending with 100.
#pragma once

#include "Ardeno_USB_APP_API.h"
#include "ArdenoInternal.h"
#include "CommandTable.h"

namespace ardeno::op {

// Formats unit `lun` (0 to 5) of the disk of the target's letter. The label has at most 11 bytes
// and none of * + = [ ] : ; " \ | < > , . ? / (12, logged as the second parameter error); an empty
// label leaves the volume without a label. 11 for the CD-ROM unit (nothing is written), 12 for a
// unit the layout does not fit, 110 when a sector reads back different, 1 when the sector buffers
// cannot be had, or the result of the step that failed after three tries.
unsigned FormatUnitEx(const Target& t, unsigned char lun, const char* label, ArdenoPercentProgress progress,
                      void* userData, unsigned reserved);
// The same with the bridge's vendor block commands.
unsigned FormatUnitDevEx(const Target& t, unsigned char lun, const char* label, ArdenoPercentProgress progress,
                         void* userData, unsigned reserved);
// Formats the unit the letter shows (its LUN read from the bridge), passing 0 as the reserved
// value; the LUN read's result when that fails.
unsigned FormatUnit(const Target& t, const char* label, ArdenoPercentProgress progress, void* userData,
                    unsigned reserved);
unsigned FormatUnitDev(const Target& t, const char* label, ArdenoPercentProgress progress, void* userData,
                       unsigned reserved);

}  // namespace ardeno::op
