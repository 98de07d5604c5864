// Raw sector access through the bridge (see SectorOps.h).
#include "SectorOps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Platform.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {

// Gives raw sector access by building SCSI-style command blocks and sending them through
// Target::Send. BlockTransfer carries the 10-byte block commands for one LUN in chunks of 128
// sectors. Raw carries byte-addressed access to the whole medium, with unaligned heads and tails
// staged in a scratch sector. SectorCommand, with SectorRead or SectorWrite, builds the single
// 512-byte sector forms. Each entry point first passes a usable handle and a buffer through
// Precheck, and a nonzero result from Send is returned as it stands.
bool UsableHandle(const Target& t) {
  return t.handle() != nullptr && t.handle() != reinterpret_cast<void*>(static_cast<intptr_t>(-1));
}

namespace {

constexpr unsigned kSector = 512;
constexpr unsigned kBlockChunkSectors = 128;
// 32768 bytes is 64 sectors per Raw command.
constexpr unsigned long long kRawChunk = 32768;
// The low four bits of a unit's attribute give its kind, and kind 1 is the CD-ROM unit.
constexpr unsigned kAttrKindMask = 0x0F;
constexpr unsigned kKindCdRom = 1;
// This attribute bit adds 0x10 to byte 1 of the block command.
constexpr unsigned kAttrAltAddressing = 0x100;

// The block transfers: READ(10)/WRITE(10) or the vendor forms, in chunks of 128 sectors.
unsigned BlockTransfer(const Target& t, uint8_t opcode, bool write, unsigned lun, unsigned attribute,
                       unsigned startSector, unsigned sectorCount, unsigned char* buffer, unsigned noConvert) {
  if (const unsigned r = Precheck(t, UsableHandle(t) && buffer != nullptr); r != kErrSuccess) return r;
  // `e` is sectors per addressed block. It is 4 for the CD-ROM unit (2048-byte blocks) unless
  // noConvert is set, so startSector 8 becomes block address 2.
  const unsigned e = (noConvert == 0 && (attribute & kAttrKindMask) == kKindCdRom) ? 4 : 1;
  std::array<uint8_t, 10> cdb{};
  cdb[0] = opcode;
  // LUN 2 with attribute 0x101 gives byte 1 = 0x12.
  cdb[1] = static_cast<uint8_t>(lun + ((attribute & kAttrAltAddressing) != 0 ? 0x10 : 0));
  cdb[6] = kTag;
  unsigned address = startSector / e;
  unsigned long long offset = 0;
  for (unsigned done = 0; done < sectorCount;) {
    const unsigned chunk = std::min(kBlockChunkSectors, sectorCount - done);
    const unsigned blocks = chunk / e;
    // The address goes big-endian into bytes 2-5 and the block count into bytes 7-8, as in
    // READ(10).
    cdb[2] = static_cast<uint8_t>(address >> 24);
    cdb[3] = static_cast<uint8_t>(address >> 16);
    cdb[4] = static_cast<uint8_t>(address >> 8);
    cdb[5] = static_cast<uint8_t>(address);
    cdb[7] = static_cast<uint8_t>(blocks >> 8);
    cdb[8] = static_cast<uint8_t>(blocks);
    // Each command moves whole blocks: 32 blocks × 4 × 512 = 65536 bytes for a full CD-ROM chunk.
    const unsigned result = t.Send(cdb.data(), static_cast<uint8_t>(cdb.size()), write ? plat::kDataOut : plat::kDataIn,
                                   blocks * e * kSector, buffer + offset);
    if (result != 0) {
      // Only write failures log the system's last error code; a read failure returns silently.
      if (write) MyPrintLogW(1, t.name(), lt::kGetErrCode, static_cast<int>(plat::LastSystemError()));
      return result;
    }
    // The address advances in blocks while the buffer offset advances in sectors. For 256 sectors
    // on the CD-ROM unit from sector 8, the two commands go to addresses 2 and 34.
    address += blocks;
    offset += static_cast<unsigned long long>(chunk) * kSector;
    done += chunk;
  }
  return kErrSuccess;
}

// One raw transfer of `length` bytes (a multiple of 512, at most 32 KiB) at byte `offset`.
unsigned Raw(const Target& t, bool write, unsigned long long offset, unsigned length, unsigned char* data) {
  // Callers pass sector-aligned offsets and whole sectors, so the divisions lose nothing.
  const unsigned long long sector = offset / kSector;
  const unsigned count = length / kSector;
  const Form& form = write ? form::kRawWrite : form::kRawRead;
  std::array<uint8_t, 16> cdb = BlockOf(form);
  // Only the low 24 bits of the sector number and of the count fit in bytes 3-5 and 6-8.
  cdb[3] = static_cast<uint8_t>(sector >> 16);
  cdb[4] = static_cast<uint8_t>(sector >> 8);
  cdb[5] = static_cast<uint8_t>(sector);
  cdb[6] = static_cast<uint8_t>(count >> 16);
  cdb[7] = static_cast<uint8_t>(count >> 8);
  cdb[8] = static_cast<uint8_t>(count);
  cdb[10] = static_cast<uint8_t>(form.function);
  cdb[11] = kTag;
  const unsigned result = t.Send(cdb.data(), form.cdbLength, form.direction, length, data);
  if (result != 0) {
    // Failures are logged under the fixed names ReadDev and WriteDev, not under the target's name.
    MyPrintLogW(1, write ? "WriteDev" : "ReadDev", write ? lt::kRawWriteFailed : lt::kRawReadFailed,
                static_cast<long long>(offset), static_cast<int>(length));
  }
  return result;
}

void Report(ArdenoByteProgress progress, unsigned long long total, unsigned long long done, void* userData) {
  if (progress != nullptr) progress(total, done, userData);
}

using Sector = std::array<unsigned char, kSector>;

// The 16-byte single-sector command: the area in byte 2 (the form's own, or the caller's), A2 A1 A0
// the low 24 bits of the address.
std::array<uint8_t, 16> SectorCommand(const Form& form, uint8_t area, unsigned long long address, uint8_t b9) {
  std::array<uint8_t, 16> cdb = BlockOf(form);
  // Only the Parameter form takes the caller's area in byte 2; the other forms keep the byte from
  // their block. Byte 7 is always 0x02.
  if (form.id == Form::Id::Parameter) cdb[2] = area;
  cdb[3] = static_cast<uint8_t>(address >> 16);
  cdb[4] = static_cast<uint8_t>(address >> 8);
  cdb[5] = static_cast<uint8_t>(address);
  cdb[7] = 0x02;
  cdb[9] = b9;
  cdb[10] = static_cast<uint8_t>(form.function);
  cdb[11] = kTag;
  return cdb;
}

unsigned SectorWrite(const Target& t, const std::array<uint8_t, 16>& cdb, const unsigned char* buffer) {
  // The caller's 512 bytes are copied into a local sector, and Send is given that copy.
  Sector sector{};
  std::memcpy(sector.data(), buffer, kSector);
  const unsigned result = t.Send(cdb.data(), 16, plat::kDataOut, kSector, sector.data());
  if (result != 0) {
    // On failure the 16 command bytes are logged one entry each before the not-supported message.
    for (size_t i = 0; i < cdb.size(); ++i) MyPrintLogW(1, t.name(), lt::kBlockByte, static_cast<unsigned>(i), cdb[i]);
    t.Log(lt::kScsiNotSupported);
  }
  return result;
}

unsigned SectorRead(const Target& t, const std::array<uint8_t, 16>& cdb, unsigned char* buffer) {
  Sector sector{};
  const unsigned result = t.Send(cdb.data(), 16, plat::kDataIn, kSector, sector.data());
  if (result != 0) {
    t.Log(lt::kScsiNotSupported);
    return result;
  }
  // The caller's buffer is written only when the read succeeds.
  std::memcpy(buffer, sector.data(), kSector);
  return kErrSuccess;
}

}  // namespace

unsigned ReadDev(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                 unsigned char* buffer, unsigned noConvert) {
  // 0x28 and 0x2A are the READ(10) and WRITE(10) opcodes.
  return BlockTransfer(t, 0x28, false, lun, attribute, startSector, sectorCount, buffer, noConvert);
}

unsigned WriteDev(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                  const unsigned char* buffer, unsigned noConvert) {
  // The sender only reads a data-out buffer.
  return BlockTransfer(t, 0x2A, true, lun, attribute, startSector, sectorCount, const_cast<unsigned char*>(buffer),
                       noConvert);
}

unsigned ReadDevEx(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                   unsigned char* buffer, unsigned noConvert) {
  return BlockTransfer(t, 0xE8, false, lun, attribute, startSector, sectorCount, buffer, noConvert);
}

unsigned WriteDevEx(const Target& t, unsigned lun, unsigned attribute, unsigned startSector, unsigned sectorCount,
                    const unsigned char* buffer, unsigned noConvert) {
  return BlockTransfer(t, 0xEA, true, lun, attribute, startSector, sectorCount, const_cast<unsigned char*>(buffer),
                       noConvert);
}

unsigned FlushDev(const Target& t) {
  (void)t;
  return kErrSuccess;
}

unsigned ReadDevByHandle(const Target& t, unsigned long long startAddr, unsigned long long dataLen,
                         unsigned char* buffer, ArdenoByteProgress progress, void* userData) {
  if (const unsigned r = Precheck(t, UsableHandle(t) && buffer != nullptr && dataLen != 0); r != kErrSuccess) return r;
  // For startAddr 1000 and dataLen 2000: head is 488, and 24 bytes come from the sector at 512.
  // Three whole sectors (1536 bytes) then come from 1024, and the last 440 bytes from the sector
  // at 2560.
  const unsigned long long head = startAddr % kSector;
  unsigned long long done = 0;
  Sector scratch{};
  if (head != 0) {
    if (const unsigned r = Raw(t, false, startAddr - head, kSector, scratch.data()); r != 0) return r;
    // The min ends a request that lies inside one sector here. With startAddr 1000 and dataLen 10,
    // done becomes 10 and neither later step runs.
    done = std::min<unsigned long long>(kSector - head, dataLen);
    std::memcpy(buffer, scratch.data() + head, done);
    Report(progress, dataLen, done, userData);
  }
  // After the head, startAddr + done is sector-aligned. Each chunk is at most 32768 bytes, rounded
  // down to whole sectors.
  while (dataLen - done >= kSector) {
    const auto chunk = static_cast<unsigned>(std::min(dataLen - done, kRawChunk) / kSector * kSector);
    if (const unsigned r = Raw(t, false, startAddr + done, chunk, buffer + done); r != 0) return r;
    done += chunk;
    Report(progress, dataLen, done, userData);
  }
  if (done < dataLen) {
    scratch.fill(0);
    if (const unsigned r = Raw(t, false, startAddr + done, kSector, scratch.data()); r != 0) return r;
    std::memcpy(buffer + done, scratch.data(), dataLen - done);
    // On success the last report always carries dataLen.
    Report(progress, dataLen, dataLen, userData);
  }
  return kErrSuccess;
}

unsigned WriteDevByHandle(const Target& t, unsigned long long startAddr, unsigned long long dataLen,
                          const unsigned char* buffer, ArdenoByteProgress progress, void* userData) {
  if (const unsigned r = Precheck(t, UsableHandle(t) && buffer != nullptr && dataLen != 0); r != kErrSuccess) return r;
  const unsigned long long head = startAddr % kSector;
  unsigned long long done = 0;
  Sector scratch{};
  if (head != 0) {
    const unsigned long long at = startAddr - head;
    // The whole first sector is read, the caller's bytes are laid over it from `head`, and the
    // sector is written back, so the bytes before `head` on the medium are kept.
    if (const unsigned r = Raw(t, false, at, kSector, scratch.data()); r != 0) return r;
    done = std::min<unsigned long long>(kSector - head, dataLen);
    std::memcpy(scratch.data() + head, buffer, done);
    if (const unsigned r = Raw(t, true, at, kSector, scratch.data()); r != 0) return r;
    Report(progress, dataLen, done, userData);
  }
  while (dataLen - done >= kSector) {
    const auto chunk = static_cast<unsigned>(std::min(dataLen - done, kRawChunk) / kSector * kSector);
    // The sender only reads a data-out buffer.
    if (const unsigned r = Raw(t, true, startAddr + done, chunk, const_cast<unsigned char*>(buffer + done)); r != 0)
      return r;
    done += chunk;
    Report(progress, dataLen, done, userData);
  }
  if (done < dataLen) {
    const unsigned long long at = startAddr + done;
    scratch.fill(0);
    // The tail is handled the same way, so the medium's bytes past dataLen in that sector are
    // kept.
    if (const unsigned r = Raw(t, false, at, kSector, scratch.data()); r != 0) return r;
    std::memcpy(scratch.data(), buffer + done, dataLen - done);
    if (const unsigned r = Raw(t, true, at, kSector, scratch.data()); r != 0) return r;
    Report(progress, dataLen, dataLen, userData);
  }
  return kErrSuccess;
}

unsigned WriteVCDevByHandle(const Target& t, unsigned long long address, unsigned dataLen,
                            const unsigned char* buffer) {
  // Exactly one 512-byte sector is allowed.
  if (const unsigned r = Precheck(t, UsableHandle(t) && buffer != nullptr && dataLen == kSector, false); r != 0)
    return r;
  return SectorWrite(t, SectorCommand(form::kSectorWrite, 0, address, 0x00), buffer);
}

unsigned ReadVCDevByHandle(const Target& t, unsigned long long address, unsigned dataLen, unsigned char* buffer) {
  if (const unsigned r = Precheck(t, UsableHandle(t) && buffer != nullptr && dataLen == kSector, false); r != 0)
    return r;
  return SectorRead(t, SectorCommand(form::kSectorRead, 0, address, 0x00), buffer);
}

unsigned WriteDataByHandle(const Target& t, unsigned long long address, unsigned long long dataLen,
                           const unsigned char* buffer, unsigned char area) {
  if (const unsigned r = Precheck(t, UsableHandle(t) && buffer != nullptr && dataLen == kSector, false); r != 0)
    return r;
  // Byte 9 is 0xE0 for the data-area forms and 0 for the CD-ROM-area forms.
  return SectorWrite(t, SectorCommand(form::kAreaWrite, area, address, 0xE0), buffer);
}

unsigned ReadDataByHandle(const Target& t, unsigned long long address, unsigned long long dataLen,
                          unsigned char* buffer, unsigned char area) {
  if (const unsigned r = Precheck(t, UsableHandle(t) && buffer != nullptr && dataLen == kSector, false); r != 0)
    return r;
  return SectorRead(t, SectorCommand(form::kAreaRead, area, address, 0xE0), buffer);
}

unsigned FlushByRead(const Target& t) {
  std::array<unsigned char, 4096> scratch{};
  // 4096 aligned bytes at 0 go out as one Raw command of 8 sectors, with no progress callback.
  return ReadDevByHandle(t, 0, scratch.size(), scratch.data(), nullptr, nullptr);
}

unsigned FlushByRead(const Target& t, unsigned ignored) {
  (void)ignored;
  return FlushByRead(t);
}

}  // namespace ardeno::op
