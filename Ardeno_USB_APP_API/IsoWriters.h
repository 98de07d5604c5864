// Image writers: whole files into the virtual CD-ROM area or a data area one sector at a time,
// onto a unit in 64 KiB blocks, each read back and compared as it goes.
#pragma once

#include "Ardeno_USB_APP_API.h"
#include "CommandTable.h"

namespace ardeno::op {

// Into the virtual CD-ROM area, by letter (capacity checked first) or on an open handle.
// Reports (sectors, sectors written, 0, userData) after every tenth sector and once at the end.
unsigned WriteISO(const Target& t, const char* filePath, ArdenoSectorProgress progress, unsigned spare,
                  unsigned userData);
unsigned WriteISOByHandle(const Target& t, const wchar_t* filePath, ArdenoSectorProgress progress, unsigned spare,
                          unsigned userData);
// Into data area `area` (area 1 begins at 0x10000).
unsigned WriteISO5820(const Target& t, const char* filePath, unsigned char area, ArdenoSectorProgress progress,
                      unsigned spare, unsigned userData);
// Onto unit `lun` (0 to 3) with the standard or the vendor block commands, the last block filled
// with 0xFF. Reports (file sectors, sectors written, userData, tag) after every block.
unsigned WriteISOEx(const Target& t, unsigned char lun, const char* filePath, ArdenoSectorProgress progress,
                    unsigned userData, unsigned tag, unsigned noConvert);
unsigned WriteISODevEx(const Target& t, unsigned char lun, const char* filePath, ArdenoSectorProgress progress,
                       unsigned userData, unsigned tag, unsigned noConvert);

}  // namespace ardeno::op
