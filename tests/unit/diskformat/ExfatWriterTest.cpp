// The exFAT writer's layout, its refusals and what it writes, seen through a recording writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "DiskFormat/ExfatWriter.h"
#include "Platform.h"

namespace df = plat::diskformat;
namespace ex = plat::diskformat::exfat;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Reads a little-endian 32-bit value; the top byte is cast before its shift by 24 so the shift
// cannot overflow int.
uint32_t Get32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24; }

ex::Options Volume(uint64_t bytes, uint32_t clusterBytes = 4096) {
  ex::Options options;
  options.volumeBytes = bytes;
  options.clusterBytes = clusterBytes;
  options.label = u"Security";
  return options;
}

// Every write, kept whole when `keepData` (small volumes only).
struct Recorder {
  bool keepData = true;
  // Both maps are keyed by the write's offset, so a later write at the same offset replaces the
  // earlier one.
  std::map<uint64_t, std::vector<uint8_t>> pieces;
  std::map<uint64_t, uint32_t> lengths;
  ex::RangeWriter Writer() {
    return [this](uint64_t at, const uint8_t* data, uint32_t n) -> df::Failure {
      lengths[at] = n;
      // With keepData off, only the lengths are kept, so large volumes are not held in memory.
      if (keepData) pieces[at].assign(data, data + n);
      return {};
    };
  }
  // Rebuilds a range from every kept piece that overlaps it; bytes never written read as 0, and
  // where pieces overlap, the later offset wins.
  std::vector<uint8_t> Read(uint64_t at, uint32_t n) const {
    std::vector<uint8_t> out(n, 0);
    for (const auto& [offset, bytes] : pieces) {
      // For a piece of 50 bytes at 100 and a read of 100 bytes at 120, i runs from 120 to 149 and
      // fills out[0] through out[29].
      for (uint64_t i = std::max(offset, at); i < std::min(offset + bytes.size(), at + n); ++i) out[i - at] = bytes[i - offset];
    }
    return out;
  }
};

TEST(ExfatWriter, RefusesVolumesAndClustersTheFormatCannotHold) {
  struct Case {
    const char* name;
    uint64_t bytes;
    uint32_t clusterBytes;
  };
  const Case cases[] = {
      {"under 1 MiB", kMiB - 512, 4096},
      {"cluster not a power of two", 64 * kMiB, 3072},
      {"cluster under a sector", 64 * kMiB, 256},
      {"cluster over 32 MiB", 64 * kGiB, 64 * 1024 * 1024},
      {"metadata fills the volume", 2 * kMiB, 1024 * 1024},
      {"more clusters than the format counts", 4096 * kGiB, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ex::Layout layout;
    // Planning must refuse, and writing must fail with kErrInvalidParam before making any write.
    EXPECT_FALSE(ex::PlanLayout(Volume(c.bytes, c.clusterBytes), layout));
    Recorder recorder;
    const df::Failure f = ex::Write(Volume(c.bytes, c.clusterBytes), recorder.Writer());
    EXPECT_TRUE(f.Failed());
    EXPECT_EQ(f.systemError, plat::kErrInvalidParam);
    EXPECT_TRUE(recorder.lengths.empty());
  }
}

TEST(ExfatWriter, LabelOfTwelveUnitsIsRefusedElevenWritten) {
  Recorder recorder;
  ex::Options options = Volume(64 * kMiB);
  options.label = u"ABCDEFGHIJKL";
  EXPECT_EQ(ex::Write(options, recorder.Writer()).systemError, plat::kErrInvalidParam);
  EXPECT_TRUE(recorder.lengths.empty());
  options.label.pop_back();
  ASSERT_FALSE(ex::Write(options, recorder.Writer()).Failed());
  ex::Layout layout;
  ASSERT_TRUE(ex::PlanLayout(options, layout));
  // The label entry is the root directory's first 32 bytes; clusters are numbered from 2, so the
  // root starts (rootCluster - 2) clusters of 4096 bytes into the heap.
  const auto entry = recorder.Read(layout.clusterHeapOffset * 512ull + (layout.rootCluster - 2) * 4096ull, 32);
  // 0x83 is the exFAT volume label entry, and byte 1 counts its units.
  EXPECT_EQ(entry[0], 0x83);
  EXPECT_EQ(entry[1], 11);
  // The units start at byte 2, two bytes each, so the eleventh unit, 'K', is at 2 + 10 * 2 = 22.
  EXPECT_EQ(entry[22], 'K');
}

TEST(ExfatWriter, DefaultClusterSizesBySize) {
  // Each size pair probes one sector below and one sector past a boundary, at 256 MiB and at 32
  // GiB.
  EXPECT_EQ(ex::DefaultClusterBytes(256 * kMiB), 4096u);
  EXPECT_EQ(ex::DefaultClusterBytes(256 * kMiB + 512), 32768u);
  EXPECT_EQ(ex::DefaultClusterBytes(32 * kGiB), 32768u);
  EXPECT_EQ(ex::DefaultClusterBytes(32 * kGiB + 512), 131072u);
  ex::Layout layout;
  ASSERT_TRUE(ex::PlanLayout(Volume(33 * kGiB, 0), layout));
  EXPECT_EQ(layout.clusterBytes, 131072u);
  // A 131072-byte cluster is 256 sectors of 512 bytes, which is 2 to the 8th.
  EXPECT_EQ(layout.sectorsPerClusterShift, 8);
}

TEST(ExfatWriter, BothBootRegionsCarryTheirChecksum) {
  Recorder recorder;
  ex::Options options = Volume(64 * kMiB);
  options.partitionOffset = 64;
  options.serialNumber = 0xA1B2C3D4;
  ASSERT_FALSE(ex::Write(options, recorder.Writer()).Failed());
  // The main boot region is 12 sectors, and the backup follows it directly with the same bytes.
  const auto main = recorder.Read(0, 12 * 512);
  EXPECT_EQ(recorder.Read(12 * 512, 12 * 512), main);
  EXPECT_EQ(std::memcmp(main.data() + 3, "EXFAT   ", 8), 0);
  // Offset 64 holds the partition offset, and offset 100 holds the serial number.
  EXPECT_EQ(Get32(main.data() + 64), 64u);
  EXPECT_EQ(Get32(main.data() + 100), 0xA1B2C3D4u);
  // The checksum covers the first 11 sectors, and the twelfth sector repeats it every 4 bytes.
  const uint32_t sum = ex::BootChecksum(main.data(), 11 * 512);
  for (uint32_t at = 11 * 512; at < 12 * 512; at += 4) ASSERT_EQ(Get32(main.data() + at), sum) << at;
  // The flags and the percentage in use may change without touching the checksum.
  auto changed = main;
  // Bytes 106 and 112 are the volume flags and the percent in use, which the checksum skips,
  // whereas the serial at 100 is covered.
  changed[106] ^= 0x02;
  changed[112] = 55;
  EXPECT_EQ(ex::BootChecksum(changed.data(), 11 * 512), sum);
  changed[100] ^= 1;
  EXPECT_NE(ex::BootChecksum(changed.data(), 11 * 512), sum);
}

TEST(ExfatWriter, LargeVolumeGetsOnlyItsMetadataWritten) {
  Recorder recorder;
  recorder.keepData = false;
  const ex::Options options = Volume(33 * kGiB);
  ASSERT_FALSE(ex::Write(options, recorder.Writer()).Failed());
  ex::Layout layout;
  ASSERT_TRUE(ex::PlanLayout(options, layout));
  // The root occupies cluster rootCluster, so its end lies (rootCluster - 1) clusters past the
  // heap's start.
  const uint64_t endOfRoot = layout.clusterHeapOffset * 512ull + (layout.rootCluster - 1) * uint64_t{layout.clusterBytes};
  uint64_t total = 0;
  uint64_t previousEnd = 0;
  // lengths is ordered by offset, so comparing each start with the previous end is enough to find
  // overlaps.
  for (const auto& [at, n] : recorder.lengths) {
    EXPECT_LE(n, 64u * 1024);
    EXPECT_GE(at, previousEnd) << "overlapping writes";
    previousEnd = at + n;
    total += n;
  }
  EXPECT_LE(previousEnd, endOfRoot);
  // 33 GiB of 4 KiB clusters: a table of about 33 MiB and a bitmap of about 1 MiB, nothing more.
  EXPECT_LT(total, 36 * kMiB);
  EXPECT_GT(total, 33 * kMiB);
}

TEST(ExfatWriter, WriterFailureEndsTheFormat) {
  int calls = 0;
  const df::Failure f = ex::Write(Volume(64 * kMiB), [&calls](uint64_t, const uint8_t*, uint32_t) -> df::Failure {
    // The third write fails, and the count staying at 3 shows that no write follows it.
    return ++calls == 3 ? df::Failure{"Write", plat::kErrIo} : df::Failure{};
  });
  EXPECT_EQ(f.systemError, plat::kErrIo);
  EXPECT_EQ(calls, 3);
}

TEST(ExfatWriter, UpcaseTableMapsEveryCodePoint) {
  const std::vector<uint8_t>& table = ex::UpcaseTable();
  ASSERT_EQ(table.size() % 2, 0u);
  std::vector<uint32_t> map;
  for (size_t i = 0; i < table.size(); i += 2) {
    const uint16_t v = static_cast<uint16_t>(table[i] | table[i + 1] << 8);
    // 0xFFFF followed by a count stands for a run of code points that map to themselves, so the
    // test expands it into that many identity entries.
    if (v == 0xFFFF && i + 2 < table.size()) {
      i += 2;
      const uint16_t run = static_cast<uint16_t>(table[i] | table[i + 1] << 8);
      for (uint16_t k = 0; k < run; ++k) map.push_back(static_cast<uint32_t>(map.size()));
    } else {
      map.push_back(v);
    }
  }
  // Once expanded, the table must cover all 65536 UTF-16 code units.
  ASSERT_EQ(map.size(), 0x10000u);
  for (uint32_t c = 0; c < 0x80; ++c) {
    const uint32_t expected = c >= 'a' && c <= 'z' ? c - 0x20 : c;
    ASSERT_EQ(map[c], expected) << c;
  }
  struct Pair {
    uint32_t lower, upper;
  };
  // The pairs span Latin-1, Latin Extended, Greek, Cyrillic and fullwidth letters; 0xFF maps to
  // 0x178 outside its block, while 0xF7 and 0x3C2 map to themselves.
  for (const Pair p : {Pair{0xE9, 0xC9}, Pair{0xF7, 0xF7}, Pair{0xFF, 0x178}, Pair{0x101, 0x100}, Pair{0x3B1, 0x391},
                       Pair{0x3C2, 0x3C2}, Pair{0x436, 0x416}, Pair{0x451, 0x401}, Pair{0xFF41, 0xFF21}, Pair{0x41, 0x41}}) {
    EXPECT_EQ(map[p.lower], p.upper) << std::hex << p.lower;
  }
}

}  // namespace
