// An in-memory image of the metadata sectors of a freshly formatted disk (FAT12 without partition
// table for small disks, FAT16 or FAT32 behind a one-entry partition table), handed out piece by
// piece with the place each piece belongs on the disk. Nothing here writes to a device.
#pragma once

#include <cstdint>
#include <memory>

// Disk types: where the volume starts.
enum : uint32_t { kDiskNoTable = 0, kDiskAt32 = 1, kDiskAt63 = 2 };
// File-system kinds.
enum : uint32_t { kFsFat12 = 0xFF, kFsFat16 = 6, kFsFat32 = 11 };
// Pieces of an image.
enum : uint32_t {
  kPieceMbr = 0,
  kPieceBoot = 1,
  kPieceFat1 = 2,
  kPieceFat2 = 3,
  kPieceRoot = 4,
  kPieceBackupBoot = 5,  // FAT32 only
  kPieceAltBoot = 6,     // FAT32 only
};

// One built image. The record owns its buffers; the pointers below point into the image buffer.
struct LOGIC_DISK_INFO_T {
  uint32_t DiskType = 0;     // kDiskNoTable, kDiskAt32, kDiskAt63
  uint32_t FsKind = 0;       // kFsFat12, kFsFat16, kFsFat32
  uint32_t FormatCode = 0;   // 0x0902, 0x0302 or 0x0180; nothing reads it
  uint32_t RootEntries = 0;  // 512, or 16 × sectors per cluster for FAT32
  std::unique_ptr<uint8_t[]> ImageBuffer;   // 12800 bytes, all pieces
  std::unique_ptr<uint8_t[]> SecondBuffer;  // never set by the builder
  uint8_t* BootSector[3] = {};  // without partition table (FAT12), FAT16, FAT32 boot area
  uint8_t* Fat[3] = {};         // first FAT's sectors: FAT12, FAT16, FAT32
  uint8_t* RootDir = nullptr;
  uint8_t* Mbr = nullptr;       // null without partition table
  uint8_t MbrSector = 0;
  uint8_t AltBootSector = 32;
  uint8_t BootSectorLba = 0;    // first sector of the volume: 0, 32 or 63
  uint32_t BackupBootSector = 0;
  uint32_t FirstFatSector = 0;
  uint32_t SecondFatSector = 0;
  uint32_t RootSector = 0;      // FAT12/16: the root directory; FAT32: cluster 2
  uint32_t Spare = 0;
  uint32_t PieceCount = 0;      // 5, or 7 for FAT32
  uint32_t BootAreaSectors = 0; // 1, or 3 for FAT32
  uint32_t FatSectors = 0;      // sectors of one FAT
  uint32_t SectorsPerCluster = 0;
};

class FSCDiskImage {
 public:
  static constexpr uint32_t kImageBytes = 12800;
  static constexpr uint32_t kFatSectorsKept = 3;

  FSCDiskImage() = default;

  // Releases the image aInfo holds, then builds one for a disk of aDiskSectors sectors: FAT12
  // without partition table up to 0xFFFF sectors, FAT32 from sector 63 above 0x400000 sectors
  // or when asked for, FAT16 otherwise at the place aDiskType asks for. aLabel (up to 11
  // characters, or null) becomes the volume label. False, with aInfo empty, for a disk type
  // other than 0 to 2 or a disk too small to hold a volume of the chosen kind.
  bool CreateDiskImage(uint32_t aDiskType, uint32_t aFsKind, uint32_t aDiskSectors, uint32_t aIgnored1,
                       uint16_t aIgnored2, LOGIC_DISK_INFO_T& aInfo, const char* aLabel);
  // Chooses FAT16 up to 0x400000 sectors and FAT32 above (aFsKind), builds with disk type 2 when
  // asked for 2 and 1 otherwise. aExtra: 37 for FAT16, the FAT size for FAT32. 1 when built.
  int FormatDisk(uint32_t aDiskType, uint32_t& aFsKind, uint32_t aDiskSectors, uint32_t& aExtra,
                 uint32_t aIgnored, LOGIC_DISK_INFO_T& aInfo, const char* aLabel);

  // Copies piece aPiece into aBuffer (room for 1536 bytes) and tells its byte offset on the disk
  // and its length. False for an empty record, a null buffer or a piece the image does not have.
  static bool GetFSImageData(const LOGIC_DISK_INFO_T& aInfo, uint32_t aPiece, uint32_t& aOffset,
                             uint32_t& aLength, uint8_t* aBuffer);
  // Releases the image and the second buffer; every pointer of the record becomes null.
  static void FreeImageData(LOGIC_DISK_INFO_T& aInfo);

  uint32_t MbrSectors() const { return m_MbrSectors; }
  uint32_t BootAreaSectors() const { return m_BootSectors; }
  uint32_t FatSectorsKept() const { return m_FatSectors; }

 private:
  uint32_t m_MbrSectors = 1;
  uint32_t m_BootSectors = 3;
  uint32_t m_FatSectors = kFatSectorsKept;
};
