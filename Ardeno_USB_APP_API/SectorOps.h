// Raw sector access: block transfers on one unit, byte-addressed transfers over the whole medium,
// and single 512-byte sectors in the virtual CD-ROM area and the data areas. Nothing here is
// enciphered by the host: the bridge enciphers the medium itself.
#pragma once

#include <cstdint>

#include "Ardeno_USB_APP_API.h"
#include "CommandTable.h"

namespace ardeno::op {

// A handle that can be used: not null and not the system's invalid-handle value. The exports that
// take a handle for raw sectors refuse any other with 12 before anything is tried.
bool UsableHandle(const Target& t);

// Block transfers of aSectorCount 512-byte sectors from aStartSector, in commands of at most 128
// sectors. The CD-ROM unit is addressed in 2048-byte blocks unless noConvert is set.
unsigned ReadDev(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                 unsigned char* buffer, unsigned noConvert);
unsigned WriteDev(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                  const unsigned char* buffer, unsigned noConvert);
// The same with the bridge's vendor block commands.
unsigned ReadDevEx(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                   unsigned char* buffer, unsigned noConvert);
unsigned WriteDevEx(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                    const unsigned char* buffer, unsigned noConvert);
// Nothing to flush for block transfers: always 0.
unsigned FlushDev(const Target& t);

// Byte-addressed transfers over the whole medium: partial sectors at the edges through a scratch
// sector (read-modify-write for writes), whole sectors in chunks of up to 32 KiB.
unsigned ReadDevByHandle(const Target& t, unsigned long long startAddr, unsigned long long dataLen,
                         unsigned char* buffer, ArdenoByteProgress progress, void* userData);
unsigned WriteDevByHandle(const Target& t, unsigned long long startAddr, unsigned long long dataLen,
                          const unsigned char* buffer, ArdenoByteProgress progress, void* userData);

// One 512-byte sector of the virtual CD-ROM area, or of data area `area`.
unsigned WriteVCDevByHandle(const Target& t, unsigned long long address, unsigned dataLen,
                            const unsigned char* buffer);
unsigned ReadVCDevByHandle(const Target& t, unsigned long long address, unsigned dataLen, unsigned char* buffer);
unsigned WriteDataByHandle(const Target& t, unsigned long long address, unsigned long long dataLen,
                           const unsigned char* buffer, unsigned char area);
unsigned ReadDataByHandle(const Target& t, unsigned long long address, unsigned long long dataLen,
                          unsigned char* buffer, unsigned char area);

// Reads 4096 bytes at byte 0 and discards them, so that what was written reaches the medium.
unsigned FlushByRead(const Target& t);
// The same as an export, which takes one value it does not use.
unsigned FlushByRead(const Target& t, unsigned ignored);

}  // namespace ardeno::op
