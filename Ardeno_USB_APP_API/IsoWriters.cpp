// Image writers (see IsoWriters.h).
#include "IsoWriters.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "BlockSteps.h"
#include "Func/MyFunc.h"
#include "ImageFile.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "Platform.h"
#include "SectorOps.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {
namespace {

constexpr unsigned kSector = 512;
constexpr unsigned kUnitBlock = 65536;
constexpr unsigned kUnitBlockSectors = kUnitBlock / kSector;
// The whole-file writers read the image in blocks of this many sectors.
constexpr unsigned kReadBlockSectors = 128;
// The single-sector commands carry a 24-bit byte address: an image and its area's start must end
// within it, or its later sectors would land on its first ones.
constexpr unsigned long long kSectorAddressSpace = 0x1000000;
constexpr unsigned long long kDataArea1Start = 0x10000;
constexpr int kAttempts = 20;
constexpr std::chrono::milliseconds kSectorPause{100};
constexpr std::chrono::milliseconds kBlockPause{50};
constexpr unsigned kErrNoCapacity = 8;
constexpr unsigned kErrDeviceWrite = 303;
constexpr unsigned kErrNoMemory = 6;

std::filesystem::path NarrowPath(const char* path) { return std::filesystem::path(plat::AnsiToWide(path)); }

uint64_t WholeSectors(uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

// Where an image sector goes: the virtual CD-ROM area, or a data area.
struct SectorArea {
  bool dataArea = false;
  unsigned char area = 0;
  unsigned long long Start() const { return dataArea && area == 1 ? kDataArea1Start : 0; }
};

// 0 when an image of `bytes` (whole sectors) fits the address space of the sector commands from
// the area's start, else 7 (logged).
unsigned FitsAddressSpace(const Target& t, uint64_t bytes, const SectorArea& where) {
  if (bytes <= kSectorAddressSpace - where.Start()) return kErrSuccess;
  t.Log(lt::kImageTooLarge);
  return kErrNoSpace;
}

// Writes every sector of the image at its byte offset, reads it back and compares. The image is
// read in blocks as it goes, the last sector padded with zeros.
unsigned WriteSectors(const Target& t, ARDENO_HANDLE handle, ImageFile& image, const SectorArea& where,
                      ArdenoSectorProgress progress, unsigned userData) {
  const Target device = Target::Handle(handle, t.name());
  // Within 32 bits: the image fits the 24-bit address space.
  const auto sectors = static_cast<unsigned>(WholeSectors(image.size()));
  const unsigned long long base = where.Start();
  std::vector<unsigned char> block(static_cast<size_t>(kReadBlockSectors) * kSector);
  std::vector<unsigned char> back(kSector);
  for (unsigned i = 0; i < sectors; ++i) {
    const unsigned inBlock = i % kReadBlockSectors;
    if (inBlock == 0) {
      std::fill(block.begin(), block.end(), 0);
      size_t got = 0;
      if (!image.Read(block.data(), block.size(), got)) {
        t.Log(lt::kReadFileFailed);
        return kErrImageRead;
      }
    }
    const unsigned char* sector = block.data() + static_cast<size_t>(inBlock) * kSector;
    const unsigned long long address = base + static_cast<unsigned long long>(i) * kSector;
    unsigned result = WithRetries(kAttempts, kSectorPause, [&] {
      return where.dataArea ? WriteDataByHandle(device, address, kSector, sector, where.area)
                            : WriteVCDevByHandle(device, address, kSector, sector);
    });
    if (result == 0) {
      result = WithRetries(kAttempts, kSectorPause, [&] {
        return where.dataArea ? ReadDataByHandle(device, address, kSector, back.data(), where.area)
                              : ReadVCDevByHandle(device, address, kSector, back.data());
      });
    }
    if (result != 0) {
      MyPrintLogW(1, t.name(), lt::kSectorWriteFailed, static_cast<int>(result));
      return kErrDeviceWrite;
    }
    if (std::memcmp(back.data(), sector, kSector) != 0) return kErrReadBackDiffers;
    if ((i + 1) % 10 == 0 && progress != nullptr) progress(sectors, i + 1, 0, userData);
  }
  if (progress != nullptr) progress(sectors, sectors, 0, userData);
  return kErrSuccess;
}

// The by-letter whole-file writers: image, capacity, room, device, sectors.
unsigned WriteByLetter(const Target& t, const char* filePath, const SectorArea& where, ArdenoSectorProgress progress,
                       unsigned userData) {
  if (const unsigned r = Precheck(t, filePath != nullptr); r != kErrSuccess) return r;
  ImageFile image;
  int error = 0;
  if (const unsigned r = image.Open(NarrowPath(filePath), error); r != kErrSuccess) return r;
  const uint64_t bytes = WholeSectors(image.size()) * kSector;
  unsigned long long capacity = 0;
  if (GetDiskCap(t, &capacity) != kErrSuccess) {
    t.Log(lt::kCapacityFailed);
    return kErrNoCapacity;
  }
  if (capacity < bytes) {
    t.Log(lt::kImageTooLarge);
    return kErrNoSpace;
  }
  if (const unsigned r = FitsAddressSpace(t, bytes, where); r != kErrSuccess) return r;
  t.Log(lt::kOpeningDisk);
  LetterDevice device;
  if (const unsigned r = device.Open(t); r != kErrSuccess) return r;
  return WriteSectors(t, device.get(), image, where, progress, userData);
}

unsigned WriteUnit(const Target& t, unsigned char lun, const char* filePath, ArdenoSectorProgress progress,
                   unsigned userData, unsigned tag, unsigned noConvert, ConstBlockOp write, BlockOp read) {
  if (const unsigned r = Precheck(t, filePath != nullptr && lun < 4); r != kErrSuccess) return r;
  ImageFile image;
  int error = 0;
  if (const unsigned r = image.Open(NarrowPath(filePath), error); r != kErrSuccess) return r;
  const uint64_t size = image.size();
  const uint64_t blocks = (size + kUnitBlock - 1) / kUnitBlock;
  std::vector<unsigned char> out, back;
  try {
    out.resize(kUnitBlock);
    back.resize(kUnitBlock);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  LetterDevice device;
  unsigned attribute = 0;
  if (const unsigned r = OpenUnit(t, lun, device, attribute); r != kErrSuccess) return r;
  // The whole blocks written must lie inside the unit, before the first is written.
  ArdenoUSBDevLunInfo unit{};
  if (const unsigned r = GetPartInfo(device.On(t), lun, &unit); r != kErrSuccess) return r;
  if (blocks * kUnitBlockSectors > unit.sectorCount) {
    t.Log(lt::kImageTooLarge);
    return kErrNoSpace;
  }
  const VerifiedUnit verified(device.On(t), lun, attribute, noConvert,
                              BlockCommands{write, read, kAttempts, kBlockPause});
  // Within 32 bits from here: the unit's sector count is.
  const auto fileSectors = static_cast<unsigned>(size / kSector);
  for (unsigned k = 0; k < blocks; ++k) {
    std::fill(out.begin(), out.end(), 0xFF);  // past the file's end stays 0xFF
    size_t got = 0;
    if (!image.Read(out.data(), kUnitBlock, got)) {
      t.Log(lt::kReadFileFailed);
      return kErrImageRead;
    }
    const unsigned result = verified.Write(kUnitBlockSectors * k, kUnitBlockSectors, out.data(), back.data(),
                                           {lt::kUnitWriteFailed, lt::kUnitReadFailed, lt::kUnitCompareFailed});
    if (result != kErrSuccess) return result;
    if (progress != nullptr) progress(fileSectors, kUnitBlockSectors * (k + 1), userData, tag);
  }
  return kErrSuccess;
}

}  // namespace

unsigned WriteISO(const Target& t, const char* filePath, ArdenoSectorProgress progress, unsigned spare,
                  unsigned userData) {
  (void)spare;
  return WriteByLetter(t, filePath, SectorArea{}, progress, userData);
}

unsigned WriteISO5820(const Target& t, const char* filePath, unsigned char area, ArdenoSectorProgress progress,
                      unsigned spare, unsigned userData) {
  (void)spare;
  return WriteByLetter(t, filePath, SectorArea{true, area}, progress, userData);
}

unsigned WriteISOByHandle(const Target& t, const wchar_t* filePath, ArdenoSectorProgress progress, unsigned spare,
                          unsigned userData) {
  (void)spare;
  if (const unsigned r = Precheck(t, UsableHandle(t) && filePath != nullptr); r != kErrSuccess) return r;
  ImageFile image;
  int error = 0;
  if (const unsigned r = image.Open(std::filesystem::path(filePath), error); r != kErrSuccess) return r;
  // No capacity is read on a handle; the sector commands' address space still bounds the image.
  if (const unsigned r = FitsAddressSpace(t, WholeSectors(image.size()) * kSector, SectorArea{}); r != kErrSuccess)
    return r;
  return WriteSectors(t, t.handle(), image, SectorArea{}, progress, userData);
}

unsigned WriteISOEx(const Target& t, unsigned char lun, const char* filePath, ArdenoSectorProgress progress,
                    unsigned userData, unsigned tag, unsigned noConvert) {
  return WriteUnit(t, lun, filePath, progress, userData, tag, noConvert, &WriteDev, &ReadDev);
}

unsigned WriteISODevEx(const Target& t, unsigned char lun, const char* filePath, ArdenoSectorProgress progress,
                       unsigned userData, unsigned tag, unsigned noConvert) {
  return WriteUnit(t, lun, filePath, progress, userData, tag, noConvert, &WriteDevEx, &ReadDevEx);
}

}  // namespace ardeno::op
