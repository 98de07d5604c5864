/*
 * Builds FAT16 and FAT32 boot images in memory, and formats an open volume as FAT32 in place
 * through a device handle written sector by sector. CreateFAT16BootSec and CreateFAT32BootSec fill
 * images the caller provides (boot sector, FSInfo, first FAT sector and MBR) through StartImages
 * and the shared Fill helpers. They then check that the layout's cluster count fits the chosen
 * type. FormatOpenVolume sizes the FAT for the volume and builds the same structures in aligned
 * sector buffers. It zeroes the system area plus the root cluster, then writes the boot sector,
 * FSInfo, their backups, the first sector of each FAT and the root directory.
 */
#include "FileSystem/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Func/MyFunc.h"
#include "Platform.h"
#include "Storage/Storage.h"
#include "VolumeFormat.h"

namespace {

// The sector size used when building the FAT16 and FAT32 images; FormatOpenVolume uses the
// device's own sector size instead.
constexpr uint32_t kSector = 512;
constexpr uint8_t kMbrStartChs[3] = {0x03, 0x2F, 0x00};
constexpr uint8_t kMbrEndChs[3] = {0x3B, 0x3B, 0xFF};
constexpr uint8_t kTypeFat16 = 0x06;
constexpr uint8_t kTypeFat32 = 0x0B;
constexpr uint8_t kTypeFat32Lba = 0x0C;
constexpr uint32_t kFat16Root = 32;            // sectors of the 512-entry root directory
constexpr uint32_t kFat16MinClusters = 4085;   // fewer clusters make a FAT12 volume
constexpr uint32_t kFat16MaxClusters = 65524;  // more make a FAT32 one
constexpr uint32_t kFat32MinClusters = 65525;
constexpr uint32_t kMaxClusters = 0x0FFFFFFF;
constexpr uint32_t kFormatReserved = 2048;     // reserved sectors of an in-place format
constexpr uint32_t kZeroChunk = 128;           // sectors per write of Zero_Sectors

// The void* handles taken by Seek_To_Sect, Write_Sect and Zero_Sectors must point to a
// plat::Device; FormatOpenVolume passes its volume's Io() object.
plat::Device* AsDevice(void* handle) { return static_cast<plat::Device*>(handle); }

// The single partition starts at kPartitionStart and covers the rest of the disk, so totalSectors
// must exceed kPartitionStart. StartImages checks this before calling.
void FillMbr(MBRINFO& mbr, uint32_t totalSectors, uint8_t type) {
  MBR_PARTITION_ENTRY& p = mbr.Partition[0];
  p.BootIndicator = 0;
  std::memcpy(p.StartChs, kMbrStartChs, 3);
  p.PartitionType = type;
  std::memcpy(p.EndChs, kMbrEndChs, 3);
  p.StartLba = CFileSystem::kPartitionStart;
  p.SectorCount = totalSectors - CFileSystem::kPartitionStart;
  mbr.Signature[0] = 0x55;
  mbr.Signature[1] = 0xAA;
}

void SignFsInfo(FAT_FSINFO& info) {
  info.FSI_LeadSig = 0x41615252;
  info.FSI_StrucSig = 0x61417272;
  info.FSI_TrailSig = 0xAA550000;
}

// FSI_Nxt_Free 3 is the cluster right after BPB_RootClus, which both FAT32 paths set to 2.
void FillFsInfo(FAT_FSINFO& info, uint32_t clusters) {
  SignFsInfo(info);
  info.FSI_Free_Count = clusters - 1;  // all but the root directory's cluster
  info.FSI_Nxt_Free = 3;
}

// The fields both boot sector layouts share, up to the 32-bit total.
void FillBpb(FAT_BPB& b, uint8_t jump, uint16_t bytesPerSector, uint8_t spc, uint16_t reserved,
             uint32_t totalSectors) {
  b.BS_jmpBoot[0] = 0xEB;
  b.BS_jmpBoot[1] = jump;
  b.BS_jmpBoot[2] = 0x90;
  std::memcpy(b.BS_OEMName, "MSDOS5.0", 8);
  b.BPB_BytsPerSec = bytesPerSector;
  b.BPB_SecPerClus = spc;
  b.BPB_RsvdSecCnt = reserved;
  b.BPB_NumFATs = 2;
  b.BPB_Media = 0xF8;
  // These geometry values are fixed here; FormatOpenVolume overwrites sectors per track and heads
  // with the device's values afterwards.
  b.BPB_SecPerTrk = 63;
  b.BPB_NumHeads = 255;
  b.BPB_TotSec32 = totalSectors;
}

// The extended boot record and the signature.
template <typename Boot>
void FillExtended(Boot& b, const char* type) {
  b.Signature[0] = 0x55;
  b.Signature[1] = 0xAA;
  b.BS_DrvNum = 0x80;
  b.BS_BootSig = 0x29;
  // The ID is taken from the local clock each time an image is filled.
  b.BS_VolID = CFileSystem::Get_Volume_ID();
  std::memcpy(b.BS_VolLab, "NO NAME    ", 11);
  std::memcpy(b.BS_FilSysType, type, 8);
}

// Clears the four images of a generator and fills the master boot record and the FSInfo
// signatures; false for a null image or a disk no larger than the area before the partition.
template <typename Boot>
bool StartImages(uint32_t totalSectors, Boot* boot, FAT_FSINFO* info, FAT_1STSEC_INFO* fat, MBRINFO* mbr,
                 uint8_t type) {
  if (boot == nullptr || info == nullptr || fat == nullptr || mbr == nullptr) return false;
  std::memset(static_cast<void*>(boot), 0, sizeof *boot);
  std::memset(info, 0, sizeof *info);
  std::memset(fat, 0, sizeof *fat);
  std::memset(mbr, 0, sizeof *mbr);
  // The images are zeroed before this size check, so a disk that is too small still leaves them
  // cleared.
  if (totalSectors <= CFileSystem::kPartitionStart) return false;
  FillMbr(*mbr, totalSectors, type);
  SignFsInfo(*info);
  return true;
}

// Rounds up, then truncates to 32 bits. Example: CeilDiv(4*70000, 512) is 547, since 280000/512 is
// 546.875.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// A FAT of fatSectors sectors holds the entries of `clusters` clusters and the two reserved ones.
bool FatHolds(uint32_t fatSectors, uint32_t clusters, uint32_t entryBytes, uint32_t bytesPerSector) {
  // Computed in 64 bits so large counts cannot wrap. Example: 1000 clusters with 4-byte entries
  // need 1002*4 = 4008 bytes, which fits in 8 sectors of 512 bytes (4096) but not in 7 (3584).
  return (uint64_t{clusters} + 2) * entryBytes <= uint64_t{fatSectors} * bytesPerSector;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Sector buffers aligned for unbuffered transfers.
struct AlignedFree {
  // The alignment must match the one NewSectors passes to operator new[], since the aligned delete
  // takes the same value.
  void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
};
using SectorBuffer = std::unique_ptr<uint8_t[], AlignedFree>;

SectorBuffer NewSectors(size_t bytes) {
  // The nothrow form turns a failed allocation into a null buffer instead of an exception;
  // Zero_Sectors and FormatOpenVolume both test for null.
  auto* p = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{4096}, std::nothrow));
  if (p != nullptr) std::memset(p, 0, bytes);
  return SectorBuffer(p);
}

}  // namespace

// Each half is masked to 16 bits. Example for the low half: month 1, second 2, day 3 and
// millisecond 40 give 3*256 + 3 + 4 = 775.
uint32_t CFileSystem::Volume_ID_At(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                   unsigned second, unsigned millisecond) {
  const uint32_t low = ((month + second) * 256 + day + millisecond / 10) & 0xFFFF;
  const uint32_t high = (hour * 256 + minute + year) & 0xFFFF;
  return high << 16 | low;
}

// Turns struct tm's offsets (years since 1900, months from 0) into calendar values before mixing.
uint32_t CFileSystem::Get_Volume_ID() {
  const plat::storage::LocalClock now = plat::storage::LocalTimeNow();
  return Volume_ID_At(static_cast<unsigned>(now.time.tm_year + 1900), static_cast<unsigned>(now.time.tm_mon + 1),
                      static_cast<unsigned>(now.time.tm_mday), static_cast<unsigned>(now.time.tm_hour),
                      static_cast<unsigned>(now.time.tm_min), static_cast<unsigned>(now.time.tm_sec),
                      now.millisecond);
}

// data is the sector count after the reserved area. Example: 1000000 sectors, 1 reserved, 32
// sectors per cluster, 2 FATs and 512-byte sectors give a divisor of 16392 and 4*999999/16392 =
// 244, plus 1 = 245. A zero divisor returns 0, and a disk no larger than the reserved area returns
// 1.
uint32_t CFileSystem::Get_Fat_Size_Sectors(uint32_t aDiskSectors, uint32_t aReservedSectors,
                                           uint32_t aSectorsPerCluster, uint32_t aFatCount,
                                           uint32_t aBytesPerSector) {
  const uint64_t divisor = uint64_t{aSectorsPerCluster} * aBytesPerSector + uint64_t{4} * aFatCount;
  if (divisor == 0) return 0;
  const uint64_t data = aDiskSectors > aReservedSectors ? aDiskSectors - aReservedSectors : 0;
  return static_cast<uint32_t>(4 * data / divisor + 1);
}

// Returns 0 for a zero sector size, or when the cluster would need more than 255 sectors. Example:
// 32 KiB at 512 bytes is 64.
uint8_t CFileSystem::Get_Spc(uint32_t aClusterKiB, uint32_t aBytesPerSector) {
  if (aBytesPerSector == 0) return 0;
  const uint64_t spc = uint64_t{aClusterKiB} * 1024 / aBytesPerSector;
  return spc > 255 ? 0 : static_cast<uint8_t>(spc);
}

// Under 1 MiB gives one sector. Up to 256, 512 and 1024 MiB gives 4, 8 and 16 KiB clusters, and
// anything larger gives 32 KiB. Example: 300 MiB at 512-byte sectors gives 8 KiB, which is 16
// sectors.
uint8_t CFileSystem::Get_Sectors_Per_Cluster(long long aDiskBytes, uint32_t aBytesPerSector) {
  const long long mib = aDiskBytes / 1048576;
  if (mib < 1) return 1;
  if (mib <= 256) return Get_Spc(4, aBytesPerSector);
  if (mib <= 512) return Get_Spc(8, aBytesPerSector);
  if (mib <= 1024) return Get_Spc(16, aBytesPerSector);
  return Get_Spc(32, aBytesPerSector);
}

bool CFileSystem::Seek_To_Sect(void* aHandle, uint32_t aSector, uint32_t aBytesPerSector) {
  if (aHandle == nullptr) return false;
  // The offset is a 64-bit product so sectors beyond 4 GiB are reachable; a zero return from
  // SetPosition means success.
  return AsDevice(aHandle)->SetPosition(uint64_t{aSector} * aBytesPerSector) == 0;
}

bool CFileSystem::Write_Sect(void* aHandle, uint32_t aSector, uint32_t aBytesPerSector, const void* aData,
                             uint32_t aSectorCount) {
  // The length is computed in 64 bits and refused above 0xFFFFFFFF because Write takes a 32-bit
  // length. A short write also counts as failure.
  const uint64_t bytes = uint64_t{aSectorCount} * aBytesPerSector;
  if (aHandle == nullptr || aData == nullptr || bytes > 0xFFFFFFFFu) return false;
  if (!Seek_To_Sect(aHandle, aSector, aBytesPerSector)) return false;
  uint32_t done = 0;
  const uint32_t length = static_cast<uint32_t>(bytes);
  return AsDevice(aHandle)->Write(aData, length, done) == 0 && done == length;
}

bool CFileSystem::Zero_Sectors(void* aHandle, uint32_t aSector, uint32_t aBytesPerSector, uint32_t aSectorCount) {
  if (aHandle == nullptr || aBytesPerSector == 0) return false;
  // One zeroed buffer of kZeroChunk sectors is reused for every write. Example: 300 sectors go out
  // as writes of 128, 128 and 44.
  const SectorBuffer zeros = NewSectors(size_t{kZeroChunk} * aBytesPerSector);
  if (!zeros) return false;
  uint64_t sector = aSector;
  uint32_t left = aSectorCount;
  while (left > 0) {
    const uint32_t n = std::min(left, kZeroChunk);
    // sector is kept in 64 bits, so a run that would pass the last 32-bit sector number stops with
    // false instead of wrapping.
    if (sector > 0xFFFFFFFFu || !Write_Sect(aHandle, static_cast<uint32_t>(sector), aBytesPerSector, zeros.get(), n))
      return false;
    sector += n;
    left -= n;
  }
  return true;
}

unsigned CFileSystem::CreateFAT16BootSec(unsigned aTotalSectors, tagFAT_BOOTSECTOR16* aBoot, FAT_FSINFO* aFsInfo,
                                         FAT_1STSEC_INFO* aFat, MBRINFO* aMbr) {
  // On kErrBadParam, the images may be cleared or partly filled, so callers must go by the result.
  if (!StartImages(aTotalSectors, aBoot, aFsInfo, aFat, aMbr, kTypeFat16)) return kErrBadParam;

  // t is the partition's sector count, while the cluster size is chosen from the whole disk's
  // bytes.
  const uint32_t t = aTotalSectors - kPartitionStart;
  const uint8_t spc = Get_Sectors_Per_Cluster(static_cast<long long>(aTotalSectors) * kSector, kSector);
  // The Get_Fat_Size_Sectors formula with two FATs and nothing reserved, cast to 16 bits.
  const uint16_t fatSize = static_cast<uint16_t>(uint64_t{4} * t / (uint64_t{spc} * kSector + 8) + 1);
  // reserved lies between 2049 and 2176, and reserved + 2*fatSize + kFat16Root comes to a multiple
  // of 128. Example: fatSize 245 gives 2570 % 128 = 10, so reserved is 2166, and 2166 + 490 + 32 =
  // 2688 = 21*128.
  const uint16_t reserved = static_cast<uint16_t>(2176 - ((2u * fatSize + 2080) % 128));

  FillBpb(*aBoot, 0x3C, kSector, spc, reserved, t);
  aBoot->BPB_RootEntCnt = 512;
  aBoot->BPB_FATSz16 = fatSize;
  FillExtended(*aBoot, "FAT16   ");
  aFat->Entry[0] = 0xFFFFFFF8;  // bytes F8 FF FF FF: entries 0 and 1

  // The system area (reserved sectors, both FATs, the root directory) must leave room for a
  // number of clusters that makes the volume FAT16 for every reader.
  const uint64_t system = uint64_t{reserved} + 2u * fatSize;
  // Keeps the subtractions below from wrapping.
  if (t < system + kFat16Root) return kErrBadParam;
  // clusters counts from the end of the FATs and dataClusters from the end of the root directory.
  // The type range check uses dataClusters, and the FSInfo free count uses clusters.
  const uint32_t clusters = static_cast<uint32_t>((t - system) / spc);
  const uint32_t dataClusters = static_cast<uint32_t>((t - system - kFat16Root) / spc);
  if (clusters > kMaxClusters || 2 * clusters / kSector + 1 > fatSize) return kErrBadParam;
  if (dataClusters < kFat16MinClusters || dataClusters > kFat16MaxClusters ||
      !FatHolds(fatSize, dataClusters, 2, kSector))
    return kErrBadParam;
  FillFsInfo(*aFsInfo, clusters);
  return kErrSuccess;
}

unsigned CFileSystem::CreateFAT32BootSec(unsigned aTotalSectors, tagFAT_BOOTSECTOR32* aBoot, FAT_FSINFO* aFsInfo,
                                         FAT_1STSEC_INFO* aFat, MBRINFO* aMbr) {
  if (!StartImages(aTotalSectors, aBoot, aFsInfo, aFat, aMbr, kTypeFat32)) return kErrBadParam;

  const uint32_t t = aTotalSectors - kPartitionStart;
  const uint8_t spc = aTotalSectors < 0x41A000 ? 32 : 64;
  // One reserved sector is assumed for the estimate; the real reserved count is chosen in the
  // loop.
  uint32_t fatSize = Get_Fat_Size_Sectors(t, 1, spc, 2, kSector);
  uint32_t reserved = 0;
  uint32_t clusters = 0;
  // The formula can leave a FAT one sector short of the two reserved entries; such a FAT grows by
  // a sector (which moves the data area and shrinks the count).
  for (int pass = 0; pass < 2; ++pass) {
    // reserved stays between 2049 and 2176, and reserved + 2*fatSize + spc comes to a multiple of
    // 128, because 2176 is 17*128.
    reserved = 2176 - ((spc + 2 * fatSize) % 128);
    const uint64_t system = uint64_t{reserved} + 2 * uint64_t{fatSize};
    // Guards the subtraction and requires room for at least one cluster.
    if (t < system + spc) return kErrBadParam;
    clusters = static_cast<uint32_t>((t - system) / spc);
    if (FatHolds(fatSize, clusters, 4, kSector)) break;
    ++fatSize;
  }

  FillBpb(*aBoot, 0x58, kSector, spc, static_cast<uint16_t>(reserved), t);
  aBoot->BPB_FATSz32 = fatSize;
  aBoot->BPB_RootClus = 2;
  aBoot->BPB_FSInfo = 1;
  aBoot->BPB_BkBootSec = 6;
  FillExtended(*aBoot, "FAT32   ");
  aFat->Entry[0] = 0x0FFFFFF8;
  aFat->Entry[1] = 0xFFFFFFFF;
  aFat->Entry[2] = 0x0FFFFFFF;  // the root directory's single cluster

  // These checks run after the images are filled, so a failed result still leaves filled images
  // behind.
  if (clusters > kMaxClusters || CeilDiv(uint64_t{4} * clusters, kSector) > fatSize) return kErrBadParam;
  if (clusters < kFat32MinClusters || !FatHolds(fatSize, clusters, 4, kSector)) return kErrBadParam;
  FillFsInfo(*aFsInfo, clusters);
  return kErrSuccess;
}

namespace fatformat {

bool FormatOpenVolume(plat::storage::Volume& aVolume, const char* aLabel, const Format_Params* aParams) {
  using plat::storage::DiskGeometry;
  using plat::storage::PartitionInfo;
  DiskGeometry geometry;
  PartitionInfo partition;
  // Lock comes before the geometry and partition are read; each call returns zero on success.
  if (aVolume.Lock() != 0 || aVolume.GetGeometry(geometry) != 0 || aVolume.GetPartitionInfo(partition) != 0)
    return false;

  const uint32_t bps = geometry.bytesPerSector;
  // Only power-of-two sector sizes from 512 to 4096 bytes are accepted.
  if (!IsPowerOfTwo(bps) || bps < 512 || bps > 4096) return false;
  const uint64_t volumeSectors = partition.length / bps;
  // The sector count must be between 65536 and 0xFFFFFFFE so it fits BPB_TotSec32.
  if (volumeSectors < 65536 || volumeSectors > 0xFFFFFFFEu) return false;
  const uint32_t total = static_cast<uint32_t>(volumeSectors);

  // A non-zero SectorsPerCluster from the caller wins. Otherwise the size table picks one, and a 0
  // from Get_Spc is then refused by the power-of-two check.
  const uint32_t spc = aParams != nullptr && aParams->SectorsPerCluster != 0
                           ? aParams->SectorsPerCluster
                           : CFileSystem::Get_Sectors_Per_Cluster(static_cast<long long>(partition.length), bps);
  // Example: 128 sectors of 512 bytes is exactly 65536 bytes and passes, while 32 sectors of 4096
  // bytes (128 KiB) fails.
  if (!IsPowerOfTwo(spc) || spc > 128 || uint64_t{spc} * bps > 65536) return false;

  // Steps: size the FAT (growing it by a sector when the formula leaves it short of the two
  // reserved entries), then check the cluster range.
  uint32_t fatSize = CFileSystem::Get_Fat_Size_Sectors(total, kFormatReserved, spc, 2, bps);
  uint32_t clusters = 0;
  // Runs at most twice. If the grown FAT is still too short, the check after the loop refuses it.
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t system = kFormatReserved + 2 * uint64_t{fatSize};
    if (total < system + spc) return false;
    clusters = static_cast<uint32_t>((total - system) / spc);
    if (FatHolds(fatSize, clusters, 4, bps)) break;
    ++fatSize;
  }
  // Requires at least 65536 clusters, at most kMaxClusters, and a FAT that holds every entry.
  if (clusters < 65536 || clusters > kMaxClusters || CeilDiv(uint64_t{4} * clusters, bps) > fatSize ||
      !FatHolds(fatSize, clusters, 4, bps))
    return false;

  // Each buffer is one whole device sector, zeroed, so structures smaller than bps are padded with
  // zeros.
  SectorBuffer boot = NewSectors(bps);
  SectorBuffer info = NewSectors(bps);
  SectorBuffer fat = NewSectors(bps);
  SectorBuffer root = NewSectors(bps);
  if (!boot || !info || !fat || !root) return false;

  tagFAT_BOOTSECTOR32 b{};
  FillBpb(b, 0x58, static_cast<uint16_t>(bps), static_cast<uint8_t>(spc), static_cast<uint16_t>(kFormatReserved),
          total);
  b.BPB_SecPerTrk = static_cast<uint16_t>(geometry.sectorsPerTrack);
  b.BPB_NumHeads = static_cast<uint16_t>(geometry.tracksPerCylinder);
  b.BPB_HiddSec = partition.hiddenSectors;
  b.BPB_FATSz32 = fatSize;
  b.BPB_RootClus = 2;
  b.BPB_FSInfo = 1;
  b.BPB_BkBootSec = 6;
  FillExtended(b, "FAT32   ");

  // The volume-label entry: the name padded with blanks, attribute 0x08. The boot sector carries
  // the same name, since readers take a boot sector label that differs for damage.
  const bool labelled = aLabel != nullptr && *aLabel != '\0';
  if (labelled) {
    std::memset(root.get(), ' ', 11);
    // Labels shorter than 11 keep their blank padding; Format_VolumeAt has already refused longer
    // ones.
    std::memcpy(root.get(), aLabel, std::min<size_t>(std::strlen(aLabel), 11));
    root[11] = 0x08;
    std::memcpy(b.BS_VolLab, root.get(), 11);
  }
  std::memcpy(boot.get(), &b, sizeof b);  // the 55 AA at 510 whatever the sector size

  FAT_FSINFO f{};
  FillFsInfo(f, clusters);
  std::memcpy(info.get(), &f, sizeof f);

  FAT_1STSEC_INFO first{};
  first.Entry[0] = 0x0FFFFFF8;
  first.Entry[1] = 0x0FFFFFFF;
  first.Entry[2] = 0x0FFFFFFF;
  std::memcpy(fat.get(), &first, sizeof first);

  // systemArea is the first sector of cluster 2, the root directory. One sector is written there,
  // holding the label entry or zeros.
  const uint32_t systemArea = kFormatReserved + 2 * fatSize;
  void* h = &aVolume.Io();
  // Clears the reserved area, both FATs and the whole root cluster before any structure is
  // written. FAT sectors after the first therefore stay zero, meaning free clusters.
  if (!CFileSystem::Zero_Sectors(h, 0, bps, systemArea + spc)) return false;
  // Sectors 6 and 7 get copies of the boot sector and FSInfo, matching BPB_BkBootSec 6.
  if (!CFileSystem::Write_Sect(h, 0, bps, boot.get(), 1) || !CFileSystem::Write_Sect(h, 1, bps, info.get(), 1) ||
      !CFileSystem::Write_Sect(h, 6, bps, boot.get(), 1) || !CFileSystem::Write_Sect(h, 7, bps, info.get(), 1) ||
      !CFileSystem::Write_Sect(h, kFormatReserved, bps, fat.get(), 1) ||
      !CFileSystem::Write_Sect(h, kFormatReserved + fatSize, bps, fat.get(), 1) ||
      !CFileSystem::Write_Sect(h, systemArea, bps, root.get(), 1))
    return false;

  // A failed SetPartitionType ends the format only when the partition has hidden sectors.
  if (aVolume.SetPartitionType(kTypeFat32Lba) != 0 && partition.hiddenSectors != 0) return false;
  // Dismount must succeed before Unlock, and the result is Unlock's.
  if (aVolume.Dismount() != 0) return false;
  return aVolume.Unlock() == 0;
}

}  // namespace fatformat

bool CFileSystem::Format_VolumeAt(const char* aVolumePath, const char* aLabel, const Format_Params* aParams) {
  // A null or empty path fails, and a label over 11 bytes is refused before the volume is opened.
  if (aVolumePath == nullptr || *aVolumePath == '\0') return false;
  if (aLabel != nullptr && std::strlen(aLabel) > 11) return false;
  uint32_t error = 0;
  std::unique_ptr<plat::storage::Volume> volume = plat::storage::OpenVolume(aVolumePath, error);
  if (!volume) return false;
  return fatformat::FormatOpenVolume(*volume, aLabel, aParams);
}

bool CFileSystem::Format_Volume(char aLetter, const char* aLabel, const Format_Params* aParams) {
  // Only letters pass; plat::VolumeDevicePath turns the letter into the device path.
  if (!std::isalpha(static_cast<unsigned char>(aLetter))) return false;
  return Format_VolumeAt(plat::VolumeDevicePath(aLetter).c_str(), aLabel, aParams);
}
