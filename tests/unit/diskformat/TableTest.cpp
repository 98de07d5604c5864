// The one-partition tables read back by our own table reader, and the boot-sector names.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "DiskFormat/PartitionTable.h"

namespace df = plat::diskformat;

namespace {

// A disk in memory holding only what the plan writes.
struct PlannedDisk {
  uint64_t bytes = 0;
  std::map<uint64_t, std::vector<uint8_t>> runs;
  bool Read(uint64_t offset, void* buffer, uint32_t length) const {
    if (offset > bytes || length > bytes - offset) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, length);
    for (const auto& [at, run] : runs) {
      for (uint32_t i = 0; i < length; ++i) {
        const uint64_t pos = offset + i;
        if (pos >= at && pos < at + run.size()) out[i] = run[pos - at];
      }
    }
    return true;
  }
};

PlannedDisk Apply(const df::TablePlan& plan, uint64_t bytes) {
  PlannedDisk disk;
  disk.bytes = bytes;
  for (const auto& w : plan.writes) disk.runs[w.offset] = w.bytes;
  return disk;
}

TEST(PartitionTable, Crc32MatchesTheCheckValue) {
  const char text[] = "123456789";
  EXPECT_EQ(df::Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
}

TEST(PartitionTable, TheReaderFindsThePlannedPartitionOnEitherSideOf2TiB) {
  constexpr uint64_t kTiB2 = uint64_t{1} << 41;
  struct Case {
    uint64_t bytes;
    bool gpt;
    uint64_t offset;
    uint64_t length;
  };
  const Case cases[] = {
      {64ull << 20, false, 0x8000, (64ull << 20) - 0x8000},
      {kTiB2, false, 0x8000, kTiB2 - 0x8000},
      {kTiB2 + 512, true, 0x6000, kTiB2 + 512 - 0x100000},
      {(3ull << 40) + 700, true, 0x6000, (3ull << 40) + 512 - 0x100000},  // a partial sector does not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    df::TablePlan plan;
    ASSERT_TRUE(df::PlanTable(c.bytes, {}, plan));
    EXPECT_EQ(plan.gpt, c.gpt);
    EXPECT_EQ(plan.partitionOffset, c.offset);
    EXPECT_EQ(plan.partitionLength, c.length);
    const PlannedDisk disk = Apply(plan, c.bytes);
    df::FoundPartition found;
    ASSERT_TRUE(df::FindFirstPartition(
        [&](uint64_t o, void* b, uint32_t l) { return disk.Read(o, b, l); }, c.bytes, found));
    EXPECT_TRUE(found.table);
    EXPECT_EQ(found.offset, c.offset);
    EXPECT_EQ(found.length, c.length);
  }
}

TEST(PartitionTable, TooSmallDisksAndDisksWithoutTables) {
  df::TablePlan plan;
  EXPECT_FALSE(df::PlanTable(0, {}, plan));
  EXPECT_FALSE(df::PlanTable(0x106000, {}, plan));
  EXPECT_TRUE(df::PlanTable(0x106200, {}, plan));

  // A FAT boot sector ends in 55 AA too, but its "entries" are code and text: no table.
  std::vector<uint8_t> boot(512, 0);
  std::memcpy(boot.data() + 3, "MSDOS5.0", 8);
  for (size_t i = 446; i < 510; ++i) boot[i] = static_cast<uint8_t>(0x41 + i % 26);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  df::FoundPartition found;
  ASSERT_TRUE(df::FindFirstPartition(
      [&](uint64_t o, void* b, uint32_t l) {
        std::memset(b, 0, l);
        if (o == 0) std::memcpy(b, boot.data(), std::min<uint32_t>(l, 512));
        return true;
      },
      1 << 20, found));
  EXPECT_FALSE(found.table);
}

TEST(PartitionTable, AGuidHeaderThatFailsItsCheckIsNoTable) {
  const uint64_t bytes = (uint64_t{1} << 41) + 512;
  df::TablePlan plan;
  ASSERT_TRUE(df::PlanTable(bytes, {}, plan));
  PlannedDisk disk = Apply(plan, bytes);
  disk.runs[0][512 + 40] ^= 1;  // first usable LBA, under the header's CRC
  df::FoundPartition found;
  ASSERT_TRUE(df::FindFirstPartition([&](uint64_t o, void* b, uint32_t l) { return disk.Read(o, b, l); }, bytes, found));
  EXPECT_FALSE(found.table);
}

// The header's numbers come from the disk: positions beyond it, or sizes that wrap when turned into
// bytes, are refused rather than read or reported.
TEST(PartitionTable, GuidNumbersThatLeaveTheDiskAreRefused) {
  const uint64_t bytes = (uint64_t{1} << 41) + 512;
  df::TablePlan plan;
  ASSERT_TRUE(df::PlanTable(bytes, {}, plan));
  const auto put64 = [](std::vector<uint8_t>& run, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) run[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const auto reseal = [](std::vector<uint8_t>& run) {  // the header's own check value
    std::memset(&run[512 + 16], 0, 4);
    const uint32_t crc = df::Crc32(&run[512], 92);
    for (int i = 0; i < 4; ++i) run[512 + 16 + i] = static_cast<uint8_t>(crc >> (8 * i));
  };
  struct Case {
    const char* what;
    size_t field;  // a 64-bit field in the first sectors
    uint64_t value;
    bool header;  // the field is in the header
  };
  const uint64_t sectors = bytes / 512;
  const Case cases[] = {
      {"entry array beyond the disk", 512 + 72, sectors, true},
      {"entry array address that wraps in bytes", 512 + 72, uint64_t{1} << 55, true},
      {"last sector beyond the disk", 1024 + 40, sectors, false},
      {"length that wraps to nothing", 1024 + 40, 48 + (uint64_t{1} << 55) - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlannedDisk disk = Apply(plan, bytes);
    auto& head = disk.runs[0];
    ASSERT_GE(head.size(), 1024u + 128u);
    put64(head, c.field, c.value);
    if (c.header) reseal(head);
    bool readPastTheEnd = false;
    df::FoundPartition found;
    const bool ok = df::FindFirstPartition(
        [&](uint64_t o, void* b, uint32_t l) {
          readPastTheEnd |= o > bytes || l > bytes - o;
          return disk.Read(o, b, l);
        },
        bytes, found);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(readPastTheEnd);
  }
}

TEST(PartitionTable, IdentitiesAreKeptOrFresh) {
  df::TableIdentity given;
  given.mbrSignature = 0x1234ABCD;
  df::TablePlan plan;
  ASSERT_TRUE(df::PlanTable(64 << 20, given, plan));
  const auto& mbr = plan.writes.at(0).bytes;
  EXPECT_EQ(mbr[440] | mbr[441] << 8 | mbr[442] << 16 | static_cast<uint32_t>(mbr[443]) << 24, 0x1234ABCDu);
  ASSERT_TRUE(df::PlanTable(64 << 20, {}, plan));
  EXPECT_FALSE(plan.writes.at(0).bytes[440] == 0 && plan.writes.at(0).bytes[441] == 0 &&
               plan.writes.at(0).bytes[442] == 0 && plan.writes.at(0).bytes[443] == 0);

  // Two GUID tables made without identities share neither disk nor partition identifier.
  const uint64_t bytes = 3ull << 40;
  df::TablePlan a, b;
  ASSERT_TRUE(df::PlanTable(bytes, {}, a));
  ASSERT_TRUE(df::PlanTable(bytes, {}, b));
  const auto id = [](const df::TablePlan& p, size_t at) {
    return std::vector<uint8_t>(p.writes[0].bytes.begin() + at, p.writes[0].bytes.begin() + at + 16);
  };
  EXPECT_NE(id(a, 512 + 56), id(b, 512 + 56));    // disk identifier in the header
  EXPECT_NE(id(a, 1024 + 16), id(b, 1024 + 16));  // partition identifier in the first entry
  EXPECT_EQ(id(a, 1024) , std::vector<uint8_t>(df::kBasicDataType.begin(), df::kBasicDataType.end()));
  EXPECT_EQ(a.writes[0].bytes[512 + 56 + 7] >> 4, 4) << "a version 4 identifier";
}

TEST(PartitionTable, ClearingCoversTheFirstAndLastMiBOnce) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    uint64_t bytes;
    uint64_t headLength, tailOffset, tailLength;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {kMiB / 2, kMiB / 2, kMiB / 2, 0},
      {kMiB + kMiB / 2, kMiB, kMiB, kMiB / 2},  // the ranges meet and do not overlap
      {64 * kMiB, kMiB, 63 * kMiB, kMiB},
  };
  for (const Case& c : cases) {
    const auto r = df::WipeRanges(c.bytes);
    EXPECT_EQ(r[0].offset, 0u) << c.bytes;
    EXPECT_EQ(r[0].length, c.headLength) << c.bytes;
    EXPECT_EQ(r[1].offset, c.tailOffset) << c.bytes;
    EXPECT_EQ(r[1].length, c.tailLength) << c.bytes;
  }
}

TEST(PartitionTable, BootSectorsNameTheirFileSystems) {
  struct Case {
    size_t at;
    const char* text;
    const char* name;
  };
  const Case cases[] = {{3, "NTFS    ", "NTFS"}, {3, "EXFAT   ", "exFAT"}, {82, "FAT32   ", "FAT32"},
                        {54, "FAT16   ", "FAT"},  {3, "MSDOS5.0", ""}};
  for (const Case& c : cases) {
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data() + c.at, c.text, 8);
    EXPECT_EQ(df::FileSystemOfBootSector(sector.data(), sector.size()), c.name) << c.text;
  }
  EXPECT_EQ(df::FileSystemOfBootSector(nullptr, 512), "");
}

}  // namespace
