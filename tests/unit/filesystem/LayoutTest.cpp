// The sector images of the FAT16 and FAT32 generators, checked at the byte offsets of the on-disk
// formats, and the helpers they are built from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "FileSystem/FileSystem.h"
#include "Scripted/ScriptedBackend.h"

namespace {

// Takes void* so the generators' structs can be read by raw byte offset; the other helpers below
// do the same.
uint32_t U16(const void* sector, size_t at) {
  const auto* p = static_cast<const uint8_t*>(sector);
  return p[at] | p[at + 1] << 8;
}
uint32_t U32(const void* sector, size_t at) {
  const auto* p = static_cast<const uint8_t*>(sector);
  return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
}
std::string Text(const void* sector, size_t at, size_t length) {
  return std::string(static_cast<const char*>(sector) + at, length);
}
std::vector<uint8_t> Bytes(const void* sector, size_t at, size_t length) {
  const auto* p = static_cast<const uint8_t*>(sector);
  return std::vector<uint8_t>(p + at, p + at + length);
}

struct Images16 {
  tagFAT_BOOTSECTOR16 boot;
  FAT_FSINFO info;
  FAT_1STSEC_INFO fat;
  MBRINFO mbr;
  // Passes all four images and returns the generator's code, which is 0 on success and 12 on the
  // refusals tested below.
  unsigned Make(unsigned total) { return CFileSystem::CreateFAT16BootSec(total, &boot, &info, &fat, &mbr); }
};
struct Images32 {
  tagFAT_BOOTSECTOR32 boot;
  FAT_FSINFO info;
  FAT_1STSEC_INFO fat;
  MBRINFO mbr;
  unsigned Make(unsigned total) { return CFileSystem::CreateFAT32BootSec(total, &boot, &info, &fat, &mbr); }
};

// The partition entry and the rest of the master boot record.
void ExpectMbr(const MBRINFO& mbr, unsigned total, uint8_t type) {
  // The partition entry's first 8 bytes are fixed apart from the type byte at position 4. The
  // entry starts at sector 128 and covers the rest of the disk, total - 128 sectors.
  EXPECT_EQ(Bytes(&mbr, 0x1BE, 8), (std::vector<uint8_t>{0x00, 0x03, 0x2F, 0x00, type, 0x3B, 0x3B, 0xFF}));
  EXPECT_EQ(U32(&mbr, 0x1C6), 128u);
  EXPECT_EQ(U32(&mbr, 0x1CA), total - 128);
  EXPECT_EQ(Bytes(&mbr, 0x1CE, 48), std::vector<uint8_t>(48, 0));
  // The 446 bytes before the partition table are zero.
  EXPECT_EQ(Bytes(&mbr, 0, 446), std::vector<uint8_t>(446, 0));
  EXPECT_EQ(U16(&mbr, 0x1FE), 0xAA55u);
}

void ExpectFsInfo(const FAT_FSINFO& info, uint32_t freeClusters) {
  EXPECT_EQ(U32(&info, 0), 0x41615252u);
  EXPECT_EQ(U32(&info, 484), 0x61417272u);
  EXPECT_EQ(U32(&info, 488), freeClusters);
  EXPECT_EQ(U32(&info, 492), 3u);
  EXPECT_EQ(U32(&info, 508), 0xAA550000u);
  // The 480 bytes between the first signature and the one at 484 are zero.
  EXPECT_EQ(Bytes(&info, 4, 480), std::vector<uint8_t>(480, 0));
}

// Fields the two boot sector layouts share at the same offsets.
void ExpectCommonBoot(const void* b, uint8_t jump, uint32_t partitionSectors) {
  // Only the jump byte differs by type, 0x3C for FAT16 and 0x58 for FAT32. The 63 sectors per
  // track and 255 heads are fixed whatever the size, and hidden sectors stay 0 even though the
  // partition starts at sector 128.
  EXPECT_EQ(Bytes(b, 0, 3), (std::vector<uint8_t>{0xEB, jump, 0x90}));
  EXPECT_EQ(Text(b, 3, 8), "MSDOS5.0");
  EXPECT_EQ(U16(b, 11), 512u);
  EXPECT_EQ(Bytes(b, 16, 1)[0], 2);       // FATs
  EXPECT_EQ(U16(b, 19), 0u);              // 16-bit total
  EXPECT_EQ(Bytes(b, 21, 1)[0], 0xF8);    // media
  EXPECT_EQ(U16(b, 24), 63u);
  EXPECT_EQ(U16(b, 26), 255u);
  EXPECT_EQ(U32(b, 28), 0u);              // hidden sectors
  EXPECT_EQ(U32(b, 32), partitionSectors);
  EXPECT_EQ(U16(b, 510), 0xAA55u);
}

struct Fat16Row {
  const char* name;
  unsigned total;
  uint32_t spc, fatSize, reserved, clusters, dataStart;
};

// Lets gtest print the row's name instead of its bytes.
void PrintTo(const Fat16Row& row, std::ostream* os) { *os << row.name; }

class Fat16Layout : public ::testing::TestWithParam<Fat16Row> {};

TEST_P(Fat16Layout, MatchesTheTableRow) {
  const Fat16Row& row = GetParam();
  Images16 im;
  ASSERT_EQ(im.Make(row.total), 0u);
  // t is the number of sectors inside the partition.
  const uint32_t t = row.total - 128;
  ExpectMbr(im.mbr, row.total, 0x06);
  ExpectCommonBoot(&im.boot, 0x3C, t);
  EXPECT_EQ(Bytes(&im.boot, 13, 1)[0], row.spc);
  EXPECT_EQ(U16(&im.boot, 14), row.reserved);
  EXPECT_EQ(U16(&im.boot, 17), 512u);
  EXPECT_EQ(U16(&im.boot, 22), row.fatSize);
  EXPECT_EQ(Bytes(&im.boot, 36, 3), (std::vector<uint8_t>{0x80, 0x00, 0x29}));
  EXPECT_EQ(Text(&im.boot, 43, 11), "NO NAME    ");
  EXPECT_EQ(Text(&im.boot, 54, 8), "FAT16   ");
  EXPECT_EQ(Bytes(&im.boot, 62, 448), std::vector<uint8_t>(448, 0));
  // 32 root-directory sectors hold the 512 entries of 32 bytes checked at offset 17. For OneGiB,
  // 2144 + 2 × 512 + 32 = 3200.
  EXPECT_EQ(row.reserved + 2 * row.fatSize + 32, row.dataStart);
  ExpectFsInfo(im.info, row.clusters - 1);
  EXPECT_EQ(Bytes(&im.fat, 0, 4), (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(&im.fat, 4, 508), std::vector<uint8_t>(508, 0));
}

// The last argument names each instance after its row, for example
// Rows/Fat16Layout.MatchesTheTableRow/OneGiB.
INSTANTIATE_TEST_SUITE_P(
    Rows, Fat16Layout,
    ::testing::Values(Fat16Row{"OneGiB", 2097152, 32, 512, 2144, 65433, 3200},
                      Fat16Row{"TwoGiB", 0x400000, 64, 512, 2144, 65484, 3200}),
    [](const auto& info) { return std::string(info.param.name); });

struct Fat32Row {
  const char* name;
  unsigned total;
  uint32_t spc;
  uint32_t fatSize, reserved, clusters, rootStart;  // 0: not given by the row
};

void PrintTo(const Fat32Row& row, std::ostream* os) { *os << row.name; }

class Fat32Layout : public ::testing::TestWithParam<Fat32Row> {};

TEST_P(Fat32Layout, MatchesTheTableRow) {
  const Fat32Row& row = GetParam();
  Images32 im;
  ASSERT_EQ(im.Make(row.total), 0u);
  const uint32_t t = row.total - 128;
  ExpectMbr(im.mbr, row.total, 0x0B);
  ExpectCommonBoot(&im.boot, 0x58, t);
  EXPECT_EQ(Bytes(&im.boot, 13, 1)[0], row.spc);
  EXPECT_EQ(U16(&im.boot, 17), 0u);  // root entries
  EXPECT_EQ(U16(&im.boot, 22), 0u);  // 16-bit FAT size
  const uint32_t fatSize = U32(&im.boot, 36);
  const uint32_t reserved = U16(&im.boot, 14);
  // A zero in the row skips that check; the cluster count is always recomputed from the image.
  if (row.fatSize != 0) {
    EXPECT_EQ(fatSize, row.fatSize);
  }
  if (row.reserved != 0) {
    EXPECT_EQ(reserved, row.reserved);
  }
  if (row.rootStart != 0) {
    EXPECT_EQ(reserved + 2 * fatSize, row.rootStart);
  }
  EXPECT_EQ(U32(&im.boot, 40), 0u);  // flags and version
  EXPECT_EQ(U32(&im.boot, 44), 2u);
  EXPECT_EQ(U16(&im.boot, 48), 1u);
  EXPECT_EQ(U16(&im.boot, 50), 6u);
  EXPECT_EQ(Bytes(&im.boot, 52, 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(Bytes(&im.boot, 64, 3), (std::vector<uint8_t>{0x80, 0x00, 0x29}));
  EXPECT_EQ(Text(&im.boot, 71, 11), "NO NAME    ");
  EXPECT_EQ(Text(&im.boot, 82, 8), "FAT32   ");
  // EightGiB: 16777088 - 2112 - 2 × 2048 = 16770880, and divided by 64 that gives 262045 clusters.
  const uint32_t clusters = (t - reserved - 2 * fatSize) / row.spc;
  if (row.clusters != 0) {
    EXPECT_EQ(clusters, row.clusters);
  }
  ExpectFsInfo(im.info, clusters - 1);
  EXPECT_EQ(U32(&im.fat, 0), 0x0FFFFFF8u);
  EXPECT_EQ(U32(&im.fat, 4), 0xFFFFFFFFu);
  EXPECT_EQ(U32(&im.fat, 8), 0x0FFFFFFFu);
  EXPECT_EQ(Bytes(&im.fat, 12, 500), std::vector<uint8_t>(500, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Fat32Layout,
    ::testing::Values(Fat32Row{"EightGiB", 0x1000000, 64, 2048, 2112, 262045, 6208},
                      Fat32Row{"JustBelowTheClusterStep", 0x41A000 - 1, 32, 0, 0, 0, 0},
                      Fat32Row{"AtTheClusterStep", 0x41A000, 64, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Over a sweep of sizes: the system area ends on a 128-sector boundary of the disk, every FAT has
// an entry for each cluster, and the cluster count keeps the volume of its FAT type.
TEST(FatLayout, DataAreaIsAlignedAndFatsAreLargeEnoughAcrossSizes) {
  // Steps of 4099 sectors, skipping sizes FAT16 refuses. Each kept size must start its data area
  // on a 128-sector disk boundary and reserve at least 2049 sectors. Each FAT must hold 256
  // two-byte entries per sector, enough for the clusters plus 2, and the count must stay between
  // 4085 and 65524.
  for (unsigned total = 40000; total <= 0x400000; total += 4099) {
    Images16 im;
    if (im.Make(total) != 0) continue;
    const uint32_t system = im.boot.BPB_RsvdSecCnt + 2u * im.boot.BPB_FATSz16 + 32;
    const uint32_t clusters = (total - 128 - system) / im.boot.BPB_SecPerClus;
    ASSERT_EQ((128 + system) % 128, 0u) << total;
    ASSERT_GE(im.boot.BPB_RsvdSecCnt, 2049u) << total;
    ASSERT_GE(uint64_t{im.boot.BPB_FATSz16} * 256, clusters + 2u) << total;
    ASSERT_TRUE(clusters >= 4085 && clusters <= 65524) << total;
  }
  // Grows by about a quarter per step up to 2^32 - 1, and every size must be accepted. The first
  // cluster after the root ends on a 128-sector boundary; for EightGiB, 128 + 6208 + 64 = 6400,
  // which is 50 × 128. Each FAT sector holds 128 four-byte entries.
  for (uint64_t total = 0x400001; total <= 0xFFFFFFFFull; total = total * 5 / 4 + 977) {
    Images32 im;
    ASSERT_EQ(im.Make(static_cast<unsigned>(total)), 0u) << total;
    const uint32_t spc = im.boot.BPB_SecPerClus;
    const uint32_t system = im.boot.BPB_RsvdSecCnt + 2 * im.boot.BPB_FATSz32;
    const uint32_t clusters = (static_cast<uint32_t>(total) - 128 - system) / spc;
    ASSERT_EQ((128 + system + spc) % 128, 0u) << total;
    ASSERT_GE(uint64_t{im.boot.BPB_FATSz32} * 128, clusters + 2u) << total;
    ASSERT_EQ(im.info.FSI_Free_Count, clusters - 1) << total;
  }
}

TEST(FatLayout, RefusesDisksTheLayoutDoesNotFit) {
  Images16 a;
  Images32 b;
  EXPECT_EQ(a.Make(1000), 12u) << "the reserved area alone is larger than the partition";
  EXPECT_EQ(b.Make(1000), 12u);
  EXPECT_EQ(a.Make(128), 12u);
  EXPECT_EQ(b.Make(0), 12u);
  // 16 MiB leaves fewer clusters than a FAT16 volume has (readers would take it for FAT12).
  EXPECT_EQ(a.Make(32768), 12u);
  // 1 GiB as FAT32 leaves fewer clusters than a FAT32 volume has.
  EXPECT_EQ(b.Make(2097152), 12u);
  // 8 GiB is beyond what FAT16 counts.
  EXPECT_EQ(a.Make(0x1000000), 12u);
  // A null output image is refused with the same 12, even for a size that is otherwise accepted.
  EXPECT_EQ(CFileSystem::CreateFAT16BootSec(2097152, nullptr, &a.info, &a.fat, &a.mbr), 12u);
  EXPECT_EQ(CFileSystem::CreateFAT32BootSec(0x1000000, &b.boot, &b.info, nullptr, &b.mbr), 12u);
}

TEST(FatLayout, EveryImageIsClearedFirst) {
  Images32 im;
  // Filling with 0xA5 first shows that the generator zeroes the regions checked below itself,
  // whatever the caller left in them.
  std::memset(&im, 0xA5, sizeof im);
  ASSERT_EQ(im.Make(0x1000000), 0u);
  EXPECT_EQ(Bytes(&im.boot, 90, 420), std::vector<uint8_t>(420, 0));
  EXPECT_EQ(Bytes(&im.info, 496, 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(Bytes(&im.mbr, 0, 446), std::vector<uint8_t>(446, 0));
}

TEST(FatHelpers, SectorsPerClusterFollowTheSizeSteps) {
  constexpr long long MiB = 1048576;
  const struct {
    long long bytes;
    uint32_t bytesPerSector;
    uint8_t spc;
  } rows[] = {
      {MiB - 1, 512, 1},   {MiB, 512, 8},         {256 * MiB, 512, 8},  {257 * MiB - 1, 512, 8},
      {257 * MiB, 512, 16}, {512 * MiB, 512, 16}, {513 * MiB, 512, 32}, {1024 * MiB, 512, 32},
      {1025 * MiB, 512, 64}, {1025 * MiB, 4096, 8}, {MiB, 4096, 1},     {MiB - 1, 4096, 1},
      {MiB, 0, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(CFileSystem::Get_Sectors_Per_Cluster(r.bytes, r.bytesPerSector), r.spc)
        << r.bytes << " bytes, " << r.bytesPerSector;
  // The first argument is a size in KiB: 32 KiB / 512 = 64 sectors, and 128 KiB would need 256.
  EXPECT_EQ(CFileSystem::Get_Spc(32, 512), 64);
  EXPECT_EQ(CFileSystem::Get_Spc(64, 512), 128);
  EXPECT_EQ(CFileSystem::Get_Spc(128, 512), 0) << "256 does not fit a byte";
}

TEST(FatHelpers, FatSizeIsComputedInSixtyFourBits) {
  // For 0xFFFFFFFF sectors with one sector per cluster, the FAT needs about 4.23e9 entries of 4
  // bytes, which overflows 32 bits before the division by 512 and gives 33038210.
  EXPECT_EQ(CFileSystem::Get_Fat_Size_Sectors(16777088, 1, 64, 2, 512), 2048u);
  EXPECT_EQ(CFileSystem::Get_Fat_Size_Sectors(0xFFFFFFFF, 0, 1, 2, 512), 33038210u);
  // When the reserved area is larger than the disk the result is 1. With zero sectors per cluster
  // and zero FATs it is 0.
  EXPECT_EQ(CFileSystem::Get_Fat_Size_Sectors(100, 2048, 8, 2, 512), 1u) << "reserved beyond the disk";
  EXPECT_EQ(CFileSystem::Get_Fat_Size_Sectors(100, 0, 0, 0, 512), 0u) << "no divisor";
}

TEST(FatHelpers, VolumeIdComesFromTheClockToTheCentisecond) {
  // 2024-05-17 13:45:30.123: low (5 + 30) × 256 + 17 + 12, high 13 × 256 + 45 + 2024.
  EXPECT_EQ(CFileSystem::Volume_ID_At(2024, 5, 17, 13, 45, 30, 123), 0x1515231Du);
  EXPECT_EQ(CFileSystem::Volume_ID_At(2024, 5, 17, 13, 45, 30, 120),
            CFileSystem::Volume_ID_At(2024, 5, 17, 13, 45, 30, 129))
      << "two formats in the same centisecond share the id";
  // 130 ms is 13 centiseconds, one more in the low half.
  EXPECT_EQ(CFileSystem::Volume_ID_At(2024, 5, 17, 13, 45, 30, 130),
            CFileSystem::Volume_ID_At(2024, 5, 17, 13, 45, 30, 120) + 1);
}

class SectorWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    state = backend.AddDevice("disk");
    uint32_t error = 0;
    device = backend.Open("disk", plat::OpenOptions{}, error);
    ASSERT_TRUE(device);
  }
  plat::scripted::ScriptedBackend backend;
  std::shared_ptr<plat::scripted::ScriptedDeviceState> state;
  std::unique_ptr<plat::Device> device;
};

TEST_F(SectorWrites, ZeroSectorsWritesChunksOf128) {
  // 300 sectors from sector 10, in chunks of at most 128: 128 at 10, 128 at 138 and 44 at 266.
  ASSERT_TRUE(CFileSystem::Zero_Sectors(device.get(), 10, 512, 300));
  ASSERT_EQ(state->transfers.size(), 3u);
  const uint64_t positions[] = {10 * 512, 138 * 512, 266 * 512};
  const size_t lengths[] = {128 * 512, 128 * 512, 44 * 512};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(state->transfers[i].write);
    EXPECT_EQ(state->transfers[i].position, positions[i]);
    EXPECT_EQ(state->transfers[i].bytes, std::vector<uint8_t>(lengths[i], 0));
  }
}

TEST_F(SectorWrites, FailedWriteStopsAndReportsFalse) {
  state->ioError = plat::kErrIo;
  EXPECT_FALSE(CFileSystem::Zero_Sectors(device.get(), 0, 512, 300));
  // Only one position was recorded: after the first write fails, no later chunk is attempted.
  EXPECT_EQ(state->positions.size(), 1u) << "no write after the first failure";
  const uint8_t data[512] = {1};
  EXPECT_FALSE(CFileSystem::Write_Sect(device.get(), 0, 512, data, 1));
  // A null device also fails.
  EXPECT_FALSE(CFileSystem::Write_Sect(nullptr, 0, 512, data, 1));
}

TEST_F(SectorWrites, PositionsBeyondFourGiBAreExact) {
  const uint8_t data[512] = {7};
  // Sector 0x900000 × 512 bytes is beyond 2^32, so this position is correct only if it is computed
  // in 64 bits.
  ASSERT_TRUE(CFileSystem::Write_Sect(device.get(), 0x900000, 512, data, 1));
  EXPECT_EQ(state->transfers.back().position, 0x900000ull * 512);
}

}  // namespace
