// The disk-image builder: layouts by size, the pieces and where they go, and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Format/DiskData.h"
#include "Format/DiskImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t U32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
std::string Text(const Bytes& b, size_t at, size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }

struct Piece {
  bool ok = false;
  uint32_t offset = 0;
  Bytes bytes;
};

Piece Get(const LOGIC_DISK_INFO_T& info, uint32_t piece) {
  Piece p;
  Bytes buffer(1536, 0xEE);
  uint32_t length = 0;
  p.ok = FSCDiskImage::GetFSImageData(info, piece, p.offset, length, buffer.data());
  if (p.ok) p.bytes.assign(buffer.begin(), buffer.begin() + length);
  return p;
}

struct Row {
  const char* name;
  uint32_t askedType, askedKind, sectors;
  uint32_t kind, diskType, start, spc, fatSize;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DiskImageLayout : public ::testing::TestWithParam<Row> {};

TEST_P(DiskImageLayout, BootSectorAndPiecesFollowTheSize) {
  const Row& r = GetParam();
  FSCDiskImage builder;
  LOGIC_DISK_INFO_T info;
  ASSERT_TRUE(builder.CreateDiskImage(r.askedType, r.askedKind, r.sectors, 0, 0, info, "ZARNETDISK"));
  EXPECT_EQ(info.FsKind, r.kind);
  EXPECT_EQ(info.DiskType, r.diskType);
  EXPECT_EQ(info.BootSectorLba, r.start);
  const bool fat32 = r.kind == kFsFat32;
  const uint32_t reserved = fat32 ? 32 : 1;
  EXPECT_EQ(info.PieceCount, fat32 ? 7u : 5u);
  EXPECT_EQ(info.RootEntries, fat32 ? 16 * r.spc : 512u);
  EXPECT_EQ(info.FormatCode, r.kind == kFsFat12 ? 0x0902u : fat32 ? 0x0180u : 0x0302u);

  const Piece boot = Get(info, kPieceBoot);
  ASSERT_TRUE(boot.ok);
  EXPECT_EQ(boot.offset, r.start * 512);
  EXPECT_EQ(boot.bytes.size(), fat32 ? 1536u : 512u);
  EXPECT_EQ(U16(boot.bytes, 11), 512u);
  EXPECT_EQ(boot.bytes[13], r.spc);
  EXPECT_EQ(U16(boot.bytes, 14), reserved);
  EXPECT_EQ(boot.bytes[16], 2);
  EXPECT_EQ(U32(boot.bytes, 28), r.start) << "hidden sectors";
  EXPECT_EQ(U16(boot.bytes, 510), 0xAA55u);
  if (r.kind == kFsFat12) {
    EXPECT_EQ(U16(boot.bytes, 19), r.sectors);
    EXPECT_EQ(U32(boot.bytes, 32), 0u);
    EXPECT_EQ(boot.bytes[21], 0xF0);
    EXPECT_EQ(Text(boot.bytes, 54, 8), "FAT12   ");
  } else {
    EXPECT_EQ(U16(boot.bytes, 19), 0u);
    EXPECT_EQ(U32(boot.bytes, 32), r.sectors - r.start);
  }
  if (r.kind == kFsFat16) {
    EXPECT_EQ(Text(boot.bytes, 54, 8), "FAT16   ");
    EXPECT_EQ(boot.bytes[36], r.diskType == kDiskAt63 ? 0x80 : 0x00);
    EXPECT_EQ(boot.bytes[21], r.diskType == kDiskAt63 ? 0xF8 : 0xF0);
  }
  const uint32_t fatSize = fat32 ? U32(boot.bytes, 36) : U16(boot.bytes, 22);
  EXPECT_EQ(fatSize, r.fatSize);
  if (fat32) {
    EXPECT_EQ(Text(boot.bytes, 82, 8), "FAT32   ");
    EXPECT_EQ(U32(boot.bytes, 44), 2u);
    EXPECT_EQ(U16(boot.bytes, 48), 1u);
    EXPECT_EQ(U16(boot.bytes, 50), 6u);
    EXPECT_EQ(Text(boot.bytes, 512, 4), "RRaA");
    EXPECT_EQ(Text(boot.bytes, 512 + 484, 4), "rrAa");
    EXPECT_EQ(U32(boot.bytes, 512 + 488), 0xFFFFFFFFu);
    EXPECT_EQ(U32(boot.bytes, 512 + 492), 0xFFFFFFFFu);
    EXPECT_EQ(U16(boot.bytes, 1534), 0xAA55u);
  }

  // The FATs, the root directory and the places of the pieces.
  const uint32_t firstFat = r.start + reserved;
  const Piece fat1 = Get(info, kPieceFat1), fat2 = Get(info, kPieceFat2), root = Get(info, kPieceRoot);
  EXPECT_EQ(fat1.offset, firstFat * 512);
  EXPECT_EQ(fat2.offset, (firstFat + fatSize) * 512);
  EXPECT_EQ(fat1.bytes, fat2.bytes);
  const Bytes start = r.kind == kFsFat12   ? Bytes{0xFF, 0xFF, 0xFF, 0}
                      : r.kind == kFsFat16 ? Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0}
                                           : Bytes{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0};
  EXPECT_EQ(Bytes(fat1.bytes.begin(), fat1.bytes.begin() + start.size()), start);
  EXPECT_EQ(root.offset, (firstFat + 2 * fatSize) * 512);
  EXPECT_EQ(root.bytes.size(), 1024u);
  EXPECT_EQ(Text(root.bytes, 0, 12), "ZARNETDISK \x08");
  EXPECT_EQ(Text(boot.bytes, fat32 ? 71 : 43, 11), "ZARNETDISK ") << "the boot sector carries the label too";

  const Piece mbr = Get(info, kPieceMbr);
  EXPECT_EQ(mbr.offset, 0u);
  if (r.diskType == kDiskNoTable) {
    EXPECT_EQ(mbr.bytes, Bytes(boot.bytes.begin(), boot.bytes.begin() + 512)) << "the boot sector stands at 0";
  } else {
    const auto tpl = DiskData::GetMBRData();
    EXPECT_EQ(mbr.bytes[446], 0x80);
    EXPECT_EQ(mbr.bytes[450], fat32 ? 0x0B : 0x06);
    EXPECT_EQ(U32(mbr.bytes, 454), r.start);
    EXPECT_EQ(U32(mbr.bytes, 458), r.sectors - r.start);
    EXPECT_EQ(Bytes(mbr.bytes.begin() + 462, mbr.bytes.begin() + 510), Bytes(48, 0));
    EXPECT_TRUE(std::equal(tpl.begin() + 447, tpl.begin() + 450, mbr.bytes.begin() + 447)) << "template CHS";
    EXPECT_TRUE(std::equal(tpl.begin(), tpl.begin() + 446, mbr.bytes.begin())) << "template boot code";
    EXPECT_EQ(U16(mbr.bytes, 510), 0xAA55u);
  }
  EXPECT_EQ(Get(info, kPieceBackupBoot).ok, fat32);
  EXPECT_FALSE(Get(info, 7).ok);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiskImageLayout,
    ::testing::Values(Row{"Fat12Limit", 1, kFsFat16, 0xFFFF, kFsFat12, kDiskNoTable, 0, 32, 7},
                      Row{"Fat16From32", 1, kFsFat16, 0x10000, kFsFat16, kDiskAt32, 32, 2, 128},
                      Row{"Fat16Of131000", 2, kFsFat16, 131000, kFsFat16, kDiskAt63, 63, 2, 256},
                      Row{"Fat16Limit", 1, kFsFat16, 0x400000, kFsFat16, kDiskAt32, 32, 128, 128},
                      Row{"Fat16WithoutTable", 0, kFsFat16, 0x200000, kFsFat16, kDiskNoTable, 0, 64, 128},
                      Row{"Fat32AboveTheLimit", 1, kFsFat16, 0x400001, kFsFat32, kDiskAt63, 63, 8, 4096},
                      Row{"Fat32Of0x3A38600", 1, kFsFat32, 0x3A38600, kFsFat32, kDiskAt63, 63, 32, 14905}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiskImage, Fat32BackupAndAlternativeBootAreas) {
  FSCDiskImage builder;
  LOGIC_DISK_INFO_T info;
  ASSERT_TRUE(builder.CreateDiskImage(2, kFsFat32, 0x1000000, 0, 0, info, nullptr));
  const Piece boot = Get(info, kPieceBoot), backup = Get(info, kPieceBackupBoot), alt = Get(info, kPieceAltBoot);
  EXPECT_EQ(backup.offset, 69u * 512);
  EXPECT_EQ(backup.bytes, boot.bytes);
  EXPECT_EQ(alt.offset, 32u * 512);
  ASSERT_EQ(alt.bytes.size(), boot.bytes.size());
  for (size_t i = 0; i < boot.bytes.size(); ++i) {
    const bool field = i == 14 || i == 15 || (i >= 28 && i < 32);
    if (!field) {
      EXPECT_EQ(alt.bytes[i], boot.bytes[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(U16(alt.bytes, 14), 63u) << "reserved sectors + 31";
  EXPECT_EQ(U32(alt.bytes, 28), 32u) << "hidden sectors - 31";
  EXPECT_EQ(Text(boot.bytes, 71, 11), "NO NAME    ") << "no label given";
  EXPECT_EQ(Get(info, kPieceRoot).bytes, Bytes(1024, 0));
}

TEST(DiskImage, TemplateFieldsTheBuilderLeavesAlone) {
  FSCDiskImage builder;
  LOGIC_DISK_INFO_T info;
  ASSERT_TRUE(builder.CreateDiskImage(2, kFsFat16, 0x200000, 0, 0, info, nullptr));
  const Piece boot = Get(info, kPieceBoot);
  const auto tpl = DiskData::GetHdDBR16Data();
  EXPECT_TRUE(std::equal(tpl.begin() + 39, tpl.begin() + 54, boot.bytes.begin() + 39)) << "serial and label";
  EXPECT_TRUE(std::equal(tpl.begin() + 62, tpl.begin() + 510, boot.bytes.begin() + 62)) << "boot code";
  EXPECT_EQ(U16(boot.bytes, 24), 63u);
  EXPECT_EQ(U16(boot.bytes, 26), 255u);
  const auto zip = DiskData::GetZipDBR16Data();
  EXPECT_EQ(zip[24] | zip[25] << 8, 32);
  EXPECT_EQ(zip[26] | zip[27] << 8, 32);
  EXPECT_TRUE(std::equal(zip.begin() + 39, zip.begin() + 43, tpl.begin() + 39)) << "one serial number";
  const auto a = DiskData::GetZipDBR32Data(), b = DiskData::GetHdDBR32Data();
  EXPECT_TRUE(a.size() == 1536 && std::equal(a.begin(), a.end(), b.begin()));
  EXPECT_EQ(std::string(a.begin() + 3, a.begin() + 11), "MSWIN4.1");
}

TEST(DiskImage, FormatDiskPicksKindAndPlace) {
  FSCDiskImage builder;
  LOGIC_DISK_INFO_T info;
  uint32_t kind = 0, extra = 0;
  EXPECT_EQ(builder.FormatDisk(0, kind, 0x400000, extra, 0, info, nullptr), 1);
  EXPECT_EQ(kind, kFsFat16);
  EXPECT_EQ(extra, 37u);
  EXPECT_EQ(info.BootSectorLba, 32) << "any type but 2 builds type 1";
  EXPECT_EQ(builder.FormatDisk(2, kind, 0x400000, extra, 0, info, nullptr), 1);
  EXPECT_EQ(info.BootSectorLba, 63);
  EXPECT_EQ(builder.FormatDisk(1, kind, 0x400001, extra, 0, info, nullptr), 1);
  EXPECT_EQ(kind, kFsFat32);
  EXPECT_EQ(extra, info.FatSectors);
  EXPECT_EQ(builder.MbrSectors(), 1u);
  EXPECT_EQ(builder.BootAreaSectors(), 3u);
  ASSERT_EQ(builder.FormatDisk(1, kind, 0x8000, extra, 0, info, nullptr), 1);
  EXPECT_EQ(kind, kFsFat12) << "the kind actually built";
  EXPECT_EQ(builder.MbrSectors(), 0u);
  EXPECT_EQ(builder.BootAreaSectors(), 1u);
  EXPECT_EQ(builder.FatSectorsKept(), 3u);
}

// Sizes where the size rules alone would give a volume that readers take for damaged or for
// another FAT type.
TEST(DiskImage, EdgesOfTheSizeRules) {
  FSCDiskImage builder;
  LOGIC_DISK_INFO_T info;
  // FAT12, 10915 sectors: one FAT sector (341 entries) for 340 clusters and the two reserved ones.
  ASSERT_TRUE(builder.CreateDiskImage(0, kFsFat16, 10915, 0, 0, info, nullptr));
  EXPECT_EQ(info.FatSectors, 2u);
  EXPECT_EQ(Get(info, kPieceFat1).bytes.size(), 1024u) << "a FAT piece covers only its FAT";
  // FAT16 without table just below the FAT32 limit: 64-sector clusters would be too many.
  ASSERT_TRUE(builder.CreateDiskImage(0, kFsFat16, 4194160, 0, 0, info, nullptr));
  EXPECT_EQ(info.SectorsPerCluster, 128u);
  // FAT32 asked for a small disk leaves too few clusters for FAT32.
  EXPECT_FALSE(builder.CreateDiskImage(2, kFsFat32, 0x10000, 0, 0, info, nullptr));
  EXPECT_FALSE(info.ImageBuffer) << "a refused build leaves the record empty";
  EXPECT_FALSE(builder.CreateDiskImage(0, kFsFat16, 40, 0, 0, info, nullptr)) << "no room for one cluster";
  EXPECT_FALSE(builder.CreateDiskImage(3, kFsFat16, 0x200000, 0, 0, info, nullptr)) << "no disk type 3";
}

TEST(DiskImage, PiecesNeedAnImageABufferAndAValidNumber) {
  FSCDiskImage builder;
  LOGIC_DISK_INFO_T info;
  EXPECT_FALSE(Get(info, kPieceMbr).ok) << "empty record";
  ASSERT_TRUE(builder.CreateDiskImage(1, kFsFat16, 0x200000, 0, 0, info, nullptr));
  uint32_t offset = 0, length = 0;
  EXPECT_FALSE(FSCDiskImage::GetFSImageData(info, kPieceBoot, offset, length, nullptr));
  EXPECT_FALSE(Get(info, kPieceBackupBoot).ok) << "FAT16 has five pieces";
  EXPECT_FALSE(Get(info, kPieceAltBoot).ok);
  EXPECT_TRUE(Get(info, kPieceRoot).ok);

  // Building again releases the old image; freeing clears every pointer.
  ASSERT_TRUE(builder.CreateDiskImage(2, kFsFat32, 0x1000000, 0, 0, info, nullptr));
  FSCDiskImage::FreeImageData(info);
  EXPECT_FALSE(info.ImageBuffer);
  EXPECT_EQ(info.Mbr, nullptr);
  EXPECT_EQ(info.RootDir, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(info.BootSector[k], nullptr);
    EXPECT_EQ(info.Fat[k], nullptr);
  }
  EXPECT_FALSE(Get(info, kPieceBoot).ok);
}

}  // namespace
