// Image writers (see IsoWriters.h).
#include "IsoWriters.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "BlockSteps.h"
#include "Func/MyFunc.h"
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
constexpr int kAttempts = 20;
constexpr std::chrono::milliseconds kSectorPause{100};
constexpr std::chrono::milliseconds kBlockPause{50};
constexpr unsigned kErrImageOpen = 100;
constexpr unsigned kErrImageRead = 102;
constexpr unsigned kErrNoCapacity = 8;
constexpr unsigned kErrDeviceWrite = 303;
constexpr unsigned kErrNoMemory = 6;

std::filesystem::path NarrowPath(const char* path) { return std::filesystem::path(plat::AnsiToWide(path)); }

// The whole image, zero-padded to whole sectors.
unsigned LoadImage(const Target& t, const std::filesystem::path& path, std::vector<unsigned char>& image) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return kErrImageOpen;
  file.seekg(0, std::ios::end);
  const auto size = static_cast<uint32_t>(static_cast<uint64_t>(file.tellg()));  // a 32-bit size
  file.seekg(0, std::ios::beg);
  const uint64_t sectors = (uint64_t{size} + kSector - 1) / kSector;
  try {
    image.assign(sectors * kSector, 0);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  file.read(reinterpret_cast<char*>(image.data()), size);
  if (static_cast<uint64_t>(file.gcount()) != size) {
    t.Log(lt::kReadFileFailed);
    return kErrImageRead;
  }
  return kErrSuccess;
}

// Where an image sector goes: the virtual CD-ROM area, or a data area.
struct SectorArea {
  bool dataArea = false;
  unsigned char area = 0;
};

// Writes every sector of `image` at its byte offset, reads it back and compares.
unsigned WriteSectors(const Target& t, ARDENO_HANDLE handle, const std::vector<unsigned char>& image,
                      const SectorArea& where, ArdenoSectorProgress progress, unsigned userData) {
  const Target device = Target::Handle(handle, t.name());
  const auto sectors = static_cast<unsigned>(image.size() / kSector);
  const unsigned long long base = where.dataArea && where.area == 1 ? 0x10000 : 0;
  std::vector<unsigned char> back(kSector);
  for (unsigned i = 0; i < sectors; ++i) {
    const unsigned char* sector = image.data() + static_cast<size_t>(i) * kSector;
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

// The by-letter whole-file writers: image, capacity, device, sectors.
unsigned WriteByLetter(const Target& t, const char* filePath, const SectorArea& where, ArdenoSectorProgress progress,
                       unsigned userData) {
  if (const unsigned r = Precheck(t, filePath != nullptr); r != kErrSuccess) return r;
  std::vector<unsigned char> image;
  if (const unsigned r = LoadImage(t, NarrowPath(filePath), image); r != kErrSuccess) return r;
  unsigned long long capacity = 0;
  if (GetDiskCap(t, &capacity) != kErrSuccess) {
    t.Log(lt::kCapacityFailed);
    return kErrNoCapacity;
  }
  if (capacity < image.size()) {
    t.Log(lt::kImageTooLarge);
    return kErrNoSpace;
  }
  t.Log(lt::kOpeningDisk);
  LetterDevice device;
  if (const unsigned r = device.Open(t); r != kErrSuccess) return r;
  return WriteSectors(t, device.get(), image, where, progress, userData);
}

unsigned WriteUnit(const Target& t, unsigned char lun, const char* filePath, ArdenoSectorProgress progress,
                   unsigned userData, unsigned tag, unsigned noConvert, ConstBlockOp write, BlockOp read) {
  if (const unsigned r = Precheck(t, filePath != nullptr && lun < 4); r != kErrSuccess) return r;
  std::ifstream file(NarrowPath(filePath), std::ios::binary);
  if (!file) return kErrImageOpen;
  file.seekg(0, std::ios::end);
  const auto size = static_cast<uint32_t>(static_cast<uint64_t>(file.tellg()));  // a 32-bit size
  file.seekg(0, std::ios::beg);
  const unsigned blocks = static_cast<unsigned>((uint64_t{size} + kUnitBlock - 1) / kUnitBlock);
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
  const VerifiedUnit unit(device.On(t), lun, attribute, noConvert,
                          BlockCommands{write, read, kAttempts, kBlockPause});
  for (unsigned k = 0; k < blocks; ++k) {
    std::fill(out.begin(), out.end(), 0xFF);
    file.read(reinterpret_cast<char*>(out.data()), kUnitBlock);  // past the end stays 0xFF
    file.clear();
    const unsigned result = unit.Write(kUnitBlockSectors * k, kUnitBlockSectors, out.data(), back.data(),
                                       {lt::kUnitWriteFailed, lt::kUnitReadFailed, lt::kUnitCompareFailed});
    if (result != kErrSuccess) return result;
    if (progress != nullptr) progress(size / kSector, kUnitBlockSectors * (k + 1), userData, tag);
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
  std::vector<unsigned char> image;
  if (const unsigned r = LoadImage(t, std::filesystem::path(filePath), image); r != kErrSuccess) return r;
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
