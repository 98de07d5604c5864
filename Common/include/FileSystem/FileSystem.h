// FAT16 and FAT32 volumes: the sector images of a new volume and the in-place format of a
// mounted volume.
//
// Every image is one 512-byte sector, little-endian, with fields named as in the FAT file-system
// standard. Handles are the platform's open devices (plat::Device*), passed as opaque pointers.
#pragma once

#include <bit>
#include <cstdint>

#include "CommonApi.h"

static_assert(std::endian::native == std::endian::little, "the on-disk images are little-endian structures");

#pragma pack(push, 1)

struct MBR_PARTITION_ENTRY {
  uint8_t BootIndicator;  // 0x80 active, 0 not
  uint8_t StartChs[3];
  uint8_t PartitionType;
  uint8_t EndChs[3];
  uint32_t StartLba;
  uint32_t SectorCount;
};

struct MBRINFO {
  uint8_t BootCode[446];
  MBR_PARTITION_ENTRY Partition[4];
  uint8_t Signature[2];  // 55 AA
};

// The jump, OEM name and BIOS parameter block both boot sector layouts begin with (36 bytes).
struct FAT_BPB {
  uint8_t BS_jmpBoot[3];
  char BS_OEMName[8];
  uint16_t BPB_BytsPerSec;
  uint8_t BPB_SecPerClus;
  uint16_t BPB_RsvdSecCnt;
  uint8_t BPB_NumFATs;
  uint16_t BPB_RootEntCnt;
  uint16_t BPB_TotSec16;
  uint8_t BPB_Media;
  uint16_t BPB_FATSz16;
  uint16_t BPB_SecPerTrk;
  uint16_t BPB_NumHeads;
  uint32_t BPB_HiddSec;
  uint32_t BPB_TotSec32;
};

struct tagFAT_BOOTSECTOR16 : FAT_BPB {
  uint8_t BS_DrvNum;
  uint8_t BS_Reserved1;
  uint8_t BS_BootSig;
  uint32_t BS_VolID;
  char BS_VolLab[11];
  char BS_FilSysType[8];
  uint8_t BootCode[448];
  uint8_t Signature[2];
};

struct tagFAT_BOOTSECTOR32 : FAT_BPB {
  uint32_t BPB_FATSz32;
  uint16_t BPB_ExtFlags;
  uint16_t BPB_FSVer;
  uint32_t BPB_RootClus;
  uint16_t BPB_FSInfo;
  uint16_t BPB_BkBootSec;
  uint8_t BPB_Reserved[12];
  uint8_t BS_DrvNum;
  uint8_t BS_Reserved1;
  uint8_t BS_BootSig;
  uint32_t BS_VolID;
  char BS_VolLab[11];
  char BS_FilSysType[8];
  uint8_t BootCode[420];
  uint8_t Signature[2];
};

struct FAT_FSINFO {
  uint32_t FSI_LeadSig;    // 0x41615252
  uint8_t FSI_Reserved1[480];
  uint32_t FSI_StrucSig;   // 0x61417272
  uint32_t FSI_Free_Count;
  uint32_t FSI_Nxt_Free;
  uint8_t FSI_Reserved2[12];
  uint32_t FSI_TrailSig;   // 0xAA550000
};

// The first sector of a FAT: entries 0 and 1 (and for FAT32 the root directory's chain end).
struct FAT_1STSEC_INFO {
  uint32_t Entry[128];
};

#pragma pack(pop)

static_assert(sizeof(FAT_BPB) == 36 && sizeof(MBRINFO) == 512 && sizeof(tagFAT_BOOTSECTOR16) == 512 &&
              sizeof(tagFAT_BOOTSECTOR32) == 512 && sizeof(FAT_FSINFO) == 512 &&
              sizeof(FAT_1STSEC_INFO) == 512);

// The sectors per cluster to use; 0 chooses by the volume's size.
struct Format_Params {
  uint32_t SectorsPerCluster;
};

class COMMON_API CFileSystem {
 public:
  // Layout of a disk made by the generators: the partition starts at this sector.
  static constexpr uint32_t kPartitionStart = 128;

  // A volume serial number from the local time.
  static uint32_t Get_Volume_ID();
  // The serial number for one reading of the clock: (month + second) × 256 + day + centisecond in
  // the low half, hour × 256 + minute + year in the high half.
  static uint32_t Volume_ID_At(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                               unsigned second, unsigned millisecond);

  // Sectors one FAT of 4-byte entries needs: ⌊4 × (disk − reserved) / (spc × bps + 4 × fats)⌋ + 1,
  // in 64 bits. 1 when the reserved sectors take the whole disk; 0 when the divisor is 0.
  static uint32_t Get_Fat_Size_Sectors(uint32_t aDiskSectors, uint32_t aReservedSectors,
                                       uint32_t aSectorsPerCluster, uint32_t aFatCount,
                                       uint32_t aBytesPerSector);
  // clusterKiB × 1024 / bytesPerSector; 0 when that is 0 or does not fit a byte.
  static uint8_t Get_Spc(uint32_t aClusterKiB, uint32_t aBytesPerSector);
  // Sectors per cluster by size: below 1 MiB one sector, up to 256 MiB 4 KiB, up to 512 MiB
  // 8 KiB, up to 1024 MiB 16 KiB, above 32 KiB; 0 for a sector size that gives no valid count.
  static uint8_t Get_Sectors_Per_Cluster(long long aDiskBytes, uint32_t aBytesPerSector);

  // Sector transfers on an open device (plat::Device*); positions are computed in 64 bits.
  static bool Seek_To_Sect(void* aHandle, uint32_t aSector, uint32_t aBytesPerSector);
  // Writes aSectorCount sectors from aData at aSector; true when every byte was written.
  static bool Write_Sect(void* aHandle, uint32_t aSector, uint32_t aBytesPerSector, const void* aData,
                         uint32_t aSectorCount);
  // Writes zero sectors, at most 128 at a time; false at the first failed write.
  static bool Zero_Sectors(void* aHandle, uint32_t aSector, uint32_t aBytesPerSector, uint32_t aSectorCount);

  // The four images of a disk of aTotalSectors 512-byte sectors (partition table included) with
  // one FAT16 or FAT32 partition from sector 128. Every image is cleared first. 0, or 12 for a
  // null image or a disk the layout does not fit (the images are then not to be written).
  static unsigned CreateFAT16BootSec(unsigned aTotalSectors, tagFAT_BOOTSECTOR16* aBoot, FAT_FSINFO* aFsInfo,
                                     FAT_1STSEC_INFO* aFat, MBRINFO* aMbr);
  static unsigned CreateFAT32BootSec(unsigned aTotalSectors, tagFAT_BOOTSECTOR32* aBoot, FAT_FSINFO* aFsInfo,
                                     FAT_1STSEC_INFO* aFat, MBRINFO* aMbr);

  // Formats the volume of a drive letter as FAT32 in place. aLabel (at most 11 bytes, or null)
  // names the volume in its root directory; aParams may be null. True on success.
  static bool Format_Volume(char aLetter, const char* aLabel, const Format_Params* aParams);
  // The same for a volume named by a path the platform opens (a partition or disk node, a unit,
  // or a plain file standing in for a volume).
  static bool Format_VolumeAt(const char* aVolumePath, const char* aLabel, const Format_Params* aParams);
};
