#include "Format/DiskImage.h"

#include <algorithm>
#include <cstring>

#include "Format/DiskData.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kFat12Limit = 0xFFFF;    // disks up to this size get FAT12 without table
constexpr uint32_t kFat16Limit = 0x400000;  // disks above this size get FAT32
constexpr uint32_t kRootSectors16 = 32;     // 512 root entries
constexpr uint32_t kReserved32 = 32;
constexpr uint32_t kAltBootShift = 31;      // from sector 63 to sector 32

// Where each part lives in the image buffer, in sectors.
enum : uint32_t {
  kAtMbr = 0,
  kAtBoot12 = 1,
  kAtBoot16 = 2,
  kAtBoot32 = 3,   // three sectors
  kAtFat12 = 6,    // three sectors each
  kAtFat16 = 9,
  kAtFat32 = 12,
  kAtRoot = 15,    // two sectors
};
static_assert((kAtRoot + 2) * kSector <= FSCDiskImage::kImageBytes);

// Boot sector fields (byte offsets, as the FAT standard places them).
enum : size_t {
  kBytsPerSec = 11, kSecPerClus = 13, kRsvdSecCnt = 14, kNumFats = 16, kRootEntCnt = 17, kTotSec16 = 19,
  kMedia = 21, kFatSz16 = 22, kHiddSec = 28, kTotSec32 = 32, kDrvNum16 = 36, kVolLab16 = 43, kFilSysType16 = 54,
  kFatSz32 = 36, kExtFlags = 40, kFsVer = 42, kRootClus = 44, kFsInfo = 48, kBkBootSec = 50, kDrvNum32 = 64,
  kBootSig32 = 66, kVolLab32 = 71, kFsiFree = kSector + 488, kFsiNext = kSector + 492,
};

void Put16(uint8_t* p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p, size_t at) {
  return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
}
uint32_t CeilDiv(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

struct Layout {
  uint32_t kind = 0;
  uint32_t diskType = 0;
  uint32_t start = 0;    // first sector of the volume
  uint32_t spc = 0;
  uint32_t reserved = 0;
  uint32_t fatSize = 0;
  uint32_t rootSectors = 0;  // FAT12/16: the root directory; FAT32: 0 (the root is a cluster)
};

// Clusters of the data area, or 0 when the volume cannot hold its system area and one cluster.
uint32_t Clusters(uint32_t diskSectors, const Layout& l) {
  const uint64_t system = uint64_t{l.reserved} + 2 * uint64_t{l.fatSize} + l.rootSectors;
  const uint64_t volume = diskSectors - l.start;
  if (volume < system + l.spc) return 0;
  return static_cast<uint32_t>((volume - system) / l.spc);
}

// True when a FAT of l.fatSize sectors has an entry for every cluster and the two reserved ones.
bool FatHolds(uint32_t clusters, const Layout& l, uint32_t entryBits) {
  return (uint64_t{clusters} + 2) * entryBits <= uint64_t{l.fatSize} * kSector * 8;
}

// Grows a FAT that the size rule leaves short of entries by the sectors it lacks (the rule does
// so for a few sizes); false when no cluster is left.
bool FitFat(uint32_t diskSectors, Layout& l, uint32_t entryBits, uint32_t& clusters) {
  for (int pass = 0; pass < 4; ++pass) {
    clusters = Clusters(diskSectors, l);
    if (clusters == 0) return false;
    if (FatHolds(clusters, l, entryBits)) return true;
    ++l.fatSize;
  }
  return false;
}

uint32_t Fat32ClusterSectors(uint32_t n) {
  if (n < 66600) return 128;
  if (n < 0x82000) return 1;
  if (n < 0x1000000) return 8;
  if (n < 0x2000000) return 16;
  if (n < 0x4000000) return 32;
  return 64;
}

uint32_t Fat16ClusterSectors(uint32_t n) {
  for (uint32_t spc = 1; spc <= 128; spc *= 2) {
    if (spc > n / 65534) return spc;
  }
  return 128;
}

uint32_t Fat16FatSize(uint32_t n, uint32_t spc) { return CeilDiv((n + spc - 34) / spc, 256); }

// The kind, place and sizes of the volume; false when the disk cannot hold it.
bool ChooseLayout(uint32_t diskType, uint32_t kind, uint32_t n, Layout& l) {
  uint32_t clusters = 0;
  if (n > kFat16Limit) kind = kFsFat32;
  if (n <= kFat12Limit) {
    if (n < 34) return false;
    l = Layout{kFsFat12, kDiskNoTable, 0, 32, 1, CeilDiv((n + 32 - 34) / 32, 341), kRootSectors16};
    return FitFat(n, l, 12, clusters);
  }
  if (kind == kFsFat32) {
    const uint32_t spc = Fat32ClusterSectors(n);
    l = Layout{kFsFat32, kDiskAt63, 63, spc, kReserved32, CeilDiv((n - 32) / spc, 128), 0};
    // Fewer clusters would make every reader take the volume for FAT16.
    return FitFat(n, l, 32, clusters) && clusters >= 65525;
  }
  const uint32_t start = diskType == kDiskAt32 ? 32 : diskType == kDiskAt63 ? 63 : 0;
  l = Layout{kFsFat16, diskType, start, Fat16ClusterSectors(n), 1, 0, kRootSectors16};
  l.fatSize = Fat16FatSize(n, l.spc);
  // A volume without partition table just below the FAT32 limit would get more clusters than
  // FAT16 allows: it takes the next cluster size.
  if (Clusters(n, l) > 65524 && l.spc < 128) {
    l.spc *= 2;
    l.fatSize = Fat16FatSize(n, l.spc);
  }
  return FitFat(n, l, 16, clusters) && clusters >= 4085 && clusters <= 65524;
}

void CopyTemplate(uint8_t* to, std::span<const uint8_t> from) { std::copy(from.begin(), from.end(), to); }

void FillFat12Or16Boot(uint8_t* b, const Layout& l, uint32_t n, bool fixedDisk) {
  b[kDrvNum16] = fixedDisk ? 0x80 : 0x00;
  b[kMedia] = fixedDisk ? 0xF8 : 0xF0;
  std::memcpy(b + kFilSysType16, l.kind == kFsFat12 ? "FAT12" : "FAT16", 5);
  b[kNumFats] = 2;
  b[kSecPerClus] = static_cast<uint8_t>(l.spc);
  Put16(b, kBytsPerSec, kSector);
  Put16(b, kRsvdSecCnt, l.reserved);
  Put16(b, kRootEntCnt, 512);
  Put16(b, kFatSz16, l.fatSize);
  Put32(b, kHiddSec, l.start);
  if (l.kind == kFsFat12) {
    Put16(b, kTotSec16, n);
    Put32(b, kTotSec32, 0);
  } else {
    Put16(b, kTotSec16, 0);
    Put32(b, kTotSec32, n - l.start);
  }
}

void FillFat32Boot(uint8_t* b, const Layout& l, uint32_t n) {
  b[kDrvNum32] = 0x80;
  b[kMedia] = 0xF8;
  b[kNumFats] = 2;
  b[kBootSig32] = 0x29;
  b[kSecPerClus] = static_cast<uint8_t>(l.spc);
  Put32(b, kTotSec32, n - l.start);
  Put32(b, kHiddSec, l.start);
  Put32(b, kRootClus, 2);
  Put16(b, kRsvdSecCnt, l.reserved);
  Put32(b, kFatSz32, l.fatSize);
  Put16(b, kBkBootSec, 6);
  Put16(b, kFsInfo, 1);
  Put16(b, kBytsPerSec, kSector);
  Put16(b, kRootEntCnt, 0);
  Put16(b, kFsVer, 0);
  Put16(b, kFatSz16, 0);
  Put16(b, kTotSec16, 0);
  Put16(b, kExtFlags, 0);
  Put32(b, kFsiFree, 0xFFFFFFFF);
  Put32(b, kFsiNext, 0xFFFFFFFF);
}

}  // namespace

bool FSCDiskImage::CreateDiskImage(uint32_t aDiskType, uint32_t aFsKind, uint32_t aDiskSectors, uint32_t,
                                   uint16_t, LOGIC_DISK_INFO_T& aInfo, const char* aLabel) {
  FreeImageData(aInfo);
  aInfo = LOGIC_DISK_INFO_T{};
  const bool large = aDiskSectors > kFat12Limit;
  m_MbrSectors = large ? 1 : 0;
  m_BootSectors = large ? 3 : 1;
  m_FatSectors = kFatSectorsKept;
  Layout l;
  if (aDiskType > kDiskAt63 || !ChooseLayout(aDiskType, aFsKind, aDiskSectors, l)) return false;

  aInfo.ImageBuffer = std::make_unique<uint8_t[]>(kImageBytes);  // zeroed
  uint8_t* image = aInfo.ImageBuffer.get();
  for (uint32_t k = 0; k < 3; ++k) {
    aInfo.BootSector[k] = image + (k == 0 ? kAtBoot12 : k == 1 ? kAtBoot16 : kAtBoot32) * kSector;
    aInfo.Fat[k] = image + (kAtFat12 + 3 * k) * kSector;
  }
  aInfo.RootDir = image + kAtRoot * kSector;

  const size_t which = l.kind == kFsFat12 ? 0 : l.kind == kFsFat16 ? 1 : 2;
  uint8_t* boot = aInfo.BootSector[which];
  uint8_t* fat = aInfo.Fat[which];
  if (l.diskType != kDiskNoTable) {
    aInfo.Mbr = image + kAtMbr * kSector;
    CopyTemplate(aInfo.Mbr, DiskData::GetMBRData());
    std::memset(aInfo.Mbr + 462, 0, 510 - 462);  // partition entries 2 to 4
    aInfo.Mbr[446] = 0x80;
    aInfo.Mbr[450] = l.kind == kFsFat32 ? 0x0B : 0x06;
    Put32(aInfo.Mbr, 454, l.start);
    Put32(aInfo.Mbr, 458, aDiskSectors - l.start);
  }
  if (l.kind == kFsFat32) {
    CopyTemplate(boot, DiskData::GetHdDBR32Data());
    FillFat32Boot(boot, l, aDiskSectors);
    Put32(fat, 0, 0x0FFFFFF8);
    Put32(fat, 4, 0x0FFFFFFF);
    Put32(fat, 8, 0x0FFFFFFF);
  } else {
    const bool fixedDisk = l.kind == kFsFat16 && l.diskType == kDiskAt63;
    CopyTemplate(boot, fixedDisk ? DiskData::GetHdDBR16Data() : DiskData::GetZipDBR16Data());
    FillFat12Or16Boot(boot, l, aDiskSectors, fixedDisk);
    std::memset(fat, 0xFF, l.kind == kFsFat12 ? 3 : 4);
  }
  if (aLabel != nullptr && *aLabel != '\0') {
    // The label entry, padded with blanks; the boot sector carries the same name, since readers
    // take a boot sector label that differs for damage.
    std::memset(aInfo.RootDir, ' ', 11);
    std::memcpy(aInfo.RootDir, aLabel, strnlen(aLabel, 11));
    aInfo.RootDir[11] = 0x08;
    std::memcpy(boot + (l.kind == kFsFat32 ? kVolLab32 : kVolLab16), aInfo.RootDir, 11);
  }

  aInfo.DiskType = l.diskType;
  aInfo.FsKind = l.kind;
  aInfo.FormatCode = l.kind == kFsFat12 ? 0x0902 : l.kind == kFsFat16 ? 0x0302 : 0x0180;
  aInfo.RootEntries = l.kind == kFsFat32 ? 16 * l.spc : 512;
  aInfo.MbrSector = 0;
  aInfo.AltBootSector = 32;
  aInfo.BootSectorLba = static_cast<uint8_t>(l.start);
  aInfo.BackupBootSector = l.kind == kFsFat32 ? l.start + 6 : 0;
  aInfo.FirstFatSector = l.start + l.reserved;
  aInfo.SecondFatSector = aInfo.FirstFatSector + l.fatSize;
  aInfo.RootSector = aInfo.SecondFatSector + l.fatSize;
  aInfo.PieceCount = l.kind == kFsFat32 ? 7 : 5;
  aInfo.BootAreaSectors = l.kind == kFsFat32 ? 3 : 1;
  aInfo.FatSectors = l.fatSize;
  aInfo.SectorsPerCluster = l.spc;
  return true;
}

int FSCDiskImage::FormatDisk(uint32_t aDiskType, uint32_t& aFsKind, uint32_t aDiskSectors, uint32_t& aExtra,
                             uint32_t, LOGIC_DISK_INFO_T& aInfo, const char* aLabel) {
  const uint32_t kind = aDiskSectors <= kFat16Limit ? kFsFat16 : kFsFat32;
  const bool built =
      CreateDiskImage(aDiskType == kDiskAt63 ? kDiskAt63 : kDiskAt32, kind, aDiskSectors, 0, 0, aInfo, aLabel);
  aFsKind = built ? aInfo.FsKind : kind;
  aExtra = !built ? 0 : aInfo.FsKind == kFsFat32 ? aInfo.FatSectors : 37;
  return built ? 1 : 0;
}

bool FSCDiskImage::GetFSImageData(const LOGIC_DISK_INFO_T& aInfo, uint32_t aPiece, uint32_t& aOffset,
                                  uint32_t& aLength, uint8_t* aBuffer) {
  if (!aInfo.ImageBuffer || aBuffer == nullptr || aPiece >= aInfo.PieceCount) return false;
  const size_t which = aInfo.FsKind == kFsFat12 ? 0 : aInfo.FsKind == kFsFat16 ? 1 : 2;
  const uint8_t* boot = aInfo.BootSector[which];
  const uint32_t bootBytes = aInfo.BootAreaSectors * kSector;
  uint64_t sector = 0;
  const uint8_t* from = nullptr;
  uint32_t length = 0;
  switch (aPiece) {
    case kPieceMbr:  // without a partition table the boot sector stands at sector 0
      from = aInfo.Mbr != nullptr ? aInfo.Mbr : boot;
      sector = aInfo.MbrSector;
      length = kSector;
      break;
    case kPieceBoot:
    case kPieceBackupBoot:
    case kPieceAltBoot:
      from = boot;
      sector = aPiece == kPieceBoot ? aInfo.BootSectorLba
               : aPiece == kPieceBackupBoot ? aInfo.BackupBootSector
                                            : aInfo.AltBootSector;
      length = bootBytes;
      break;
    case kPieceFat1:
    case kPieceFat2:
      // A FAT shorter than the kept sectors gives only its own sectors, so that no piece covers
      // another's place.
      from = aInfo.Fat[which];
      sector = aPiece == kPieceFat1 ? aInfo.FirstFatSector : aInfo.SecondFatSector;
      length = std::min(kFatSectorsKept, aInfo.FatSectors) * kSector;
      break;
    default:  // kPieceRoot
      from = aInfo.RootDir;
      sector = aInfo.RootSector;
      length = 2 * kSector;
      break;
  }
  const uint64_t offset = sector * kSector;
  if (offset > 0xFFFFFFFFu) return false;
  std::memcpy(aBuffer, from, length);
  if (aPiece == kPieceAltBoot) {
    // The same volume as seen from sector 32: 31 more reserved sectors, 31 fewer hidden ones.
    Put16(aBuffer, kRsvdSecCnt, uint32_t{aBuffer[kRsvdSecCnt]} + (uint32_t{aBuffer[kRsvdSecCnt + 1]} << 8) +
                                    kAltBootShift);
    Put32(aBuffer, kHiddSec, Get32(aBuffer, kHiddSec) - kAltBootShift);
  }
  aOffset = static_cast<uint32_t>(offset);
  aLength = length;
  return true;
}

void FSCDiskImage::FreeImageData(LOGIC_DISK_INFO_T& aInfo) {
  aInfo.ImageBuffer.reset();
  aInfo.SecondBuffer.reset();
  std::fill(std::begin(aInfo.BootSector), std::end(aInfo.BootSector), nullptr);
  std::fill(std::begin(aInfo.Fat), std::end(aInfo.Fat), nullptr);
  aInfo.RootDir = nullptr;
  aInfo.Mbr = nullptr;
}
