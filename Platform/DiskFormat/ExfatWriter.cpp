/*
 * Produces the metadata of a fresh exFAT volume and passes it, piece by piece, to the caller's
 * range writer. PlanLayout places the allocation table and the cluster heap on disk-aligned
 * boundaries and gives the bitmap, the up-case table and the root directory consecutive clusters
 * starting at 2. Write then emits, in ascending offset order, the main and backup boot regions,
 * zeros for the gap before the table, the table's chains, the bitmap, the up-case table and a
 * one-cluster root directory. The up-case table is built once and cached by UpcaseTable, and the
 * root directory's up-case entry records its checksum.
 */
#include "ExfatWriter.h"

#include "LittleEndian.h"
#include "Platform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace plat::diskformat::exfat {
namespace {

constexpr uint32_t kBootRegionSectors = 12;       // boot, 8 extended boot, OEM, reserved, checksum
// The main boot region occupies sectors 0 to 11 and the backup occupies 12 to 23, so the first
// sector after both is 24.
constexpr uint32_t kFirstFatSector = 2 * kBootRegionSectors;
constexpr uint32_t kMaxClusterCount = 0xFFFFFFF5;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr uint32_t kPiece = 64 * 1024;
constexpr uint32_t kDirectoryEntryBytes = 32;

// Rounds up. For example, CeilDiv(9, 8) is 2 and CeilDiv(16, 8) is 2.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The up-case mapping: each rule maps the code points first..last whose distance from `first` is a
// multiple of `step` (1 or 2) to themselves plus `delta`; `skip` is one code point left unmapped.
struct CaseRule {
  char16_t first;
  char16_t last;
  uint8_t step;
  int32_t delta;
  char16_t skip;
};

constexpr CaseRule kCaseRules[] = {
    {0x0061, 0x007A, 1, -0x20, 0},       // a-z
    {0x00E0, 0x00FE, 1, -0x20, 0x00F7},  // Latin-1 letters, not the division sign
    {0x00FF, 0x00FF, 1, 0x0178 - 0x00FF, 0},
    {0x0101, 0x012F, 2, -1, 0},  // Latin Extended-A pairs
    {0x0133, 0x0137, 2, -1, 0},
    {0x013A, 0x0148, 2, -1, 0},
    {0x014B, 0x0177, 2, -1, 0},
    {0x017A, 0x017E, 2, -1, 0},
    {0x03AC, 0x03AC, 1, 0x0386 - 0x03AC, 0},  // Greek with tonos
    {0x03AD, 0x03AF, 1, -0x25, 0},
    {0x03B1, 0x03CB, 1, -0x20, 0x03C2},  // Greek, final sigma kept
    {0x03CC, 0x03CC, 1, 0x038C - 0x03CC, 0},
    {0x03CD, 0x03CE, 1, -0x3F, 0},
    {0x0430, 0x044F, 1, -0x20, 0},  // Cyrillic
    {0x0450, 0x045F, 1, -0x50, 0},
    {0x0461, 0x0481, 2, -1, 0},
    {0x048B, 0x04BF, 2, -1, 0},
    {0x04D1, 0x04FF, 2, -1, 0},
    {0x0561, 0x0586, 1, -0x30, 0},  // Armenian
    {0x1E01, 0x1E95, 2, -1, 0},     // Latin Extended Additional
    {0x1EA1, 0x1EFF, 2, -1, 0},
    {0x2170, 0x217F, 1, -0x10, 0},  // small Roman numerals
    {0x24D0, 0x24E9, 1, -0x1A, 0},  // circled small letters
    {0xFF41, 0xFF5A, 1, -0x20, 0},  // fullwidth a-z
};

std::vector<uint8_t> BuildUpcaseTable() {
  std::vector<uint16_t> map(0x10000);
  for (uint32_t c = 0; c < map.size(); ++c) map[c] = static_cast<uint16_t>(c);
  for (const CaseRule& r : kCaseRules) {
    // A skip of 0 means no code point is skipped. For example, the rule 0x0101..0x012F with step 2
    // maps 0x0101 to 0x0100 and 0x0103 to 0x0102, and leaves the even code points between them as
    // they are.
    for (uint32_t c = r.first; c <= r.last; c += r.step) {
      if (c != r.skip || r.skip == 0) map[c] = static_cast<uint16_t>(static_cast<int32_t>(c) + r.delta);
    }
  }
  std::vector<uint8_t> table;
  const auto emit = [&table](uint16_t v) {
    table.push_back(static_cast<uint8_t>(v));
    table.push_back(static_cast<uint8_t>(v >> 8));
  };
  // A run of two or more code points that map to themselves is written as 0xFFFF followed by the
  // run length, capped at 0xFFFF so the length fits 16 bits. Any other code point is written as
  // its mapping. For example, 0x0000 to 0x0060 become 0xFFFF, 0x0061, and 'a' then follows as
  // 0x0041.
  for (uint32_t c = 0; c < map.size();) {
    uint32_t run = 0;
    while (c + run < map.size() && map[c + run] == c + run && run < 0xFFFF) ++run;
    if (run >= 2) {
      emit(0xFFFF);
      emit(static_cast<uint16_t>(run));
      c += run;
    } else {
      emit(map[c]);
      ++c;
    }
  }
  return table;
}

// Rounds on the disk rather than in the volume, returning the first volume sector at or after
// `sector` whose disk sector is a multiple of `boundary`. For example, with partitionOffset 63,
// sector 24 and boundary 2048, disk sector 87 rounds up to 2048, which gives 1985.
uint64_t AlignOnDisk(uint64_t sector, uint64_t partitionOffset, uint64_t boundary) {
  const uint64_t onDisk = partitionOffset + sector;
  return CeilDiv(onDisk, boundary) * boundary - partitionOffset;
}

// Calls `fill` for each piece of a region and hands the piece to the writer.
template <typename Fill>
Failure EmitRegion(const RangeWriter& write, uint64_t offset, uint64_t length, Fill fill) {
  // One buffer serves every piece and is re-zeroed before each fill, so a fill only sets nonzero
  // bytes. The third argument is the piece's byte offset within the region. A zero length writes
  // nothing.
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kPiece, length)));
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, length - done));
    std::fill(piece.begin(), piece.begin() + n, uint8_t{0});
    fill(piece.data(), n, done);
    if (const Failure f = write(offset + done, piece.data(), n); f.Failed()) return f;
    done += n;
  }
  return {};
}

std::vector<uint8_t> BootRegion(const Options& options, const Layout& layout) {
  std::vector<uint8_t> region(kBootRegionSectors * kSectorBytes, 0);
  uint8_t* boot = region.data();
  boot[0] = 0xEB;
  boot[1] = 0x76;
  boot[2] = 0x90;
  std::memcpy(boot + 3, "EXFAT   ", 8);
  Put64(boot + 64, options.partitionOffset);
  Put64(boot + 72, layout.volumeSectors);
  Put32(boot + 80, layout.fatOffset);
  Put32(boot + 84, layout.fatLength);
  Put32(boot + 88, layout.clusterHeapOffset);
  Put32(boot + 92, layout.clusterCount);
  Put32(boot + 96, layout.rootCluster);
  Put32(boot + 100, options.serialNumber);
  Put16(boot + 104, 0x0100);  // revision 1.00
  Put16(boot + 106, 0);       // volume flags: first table active, clean, no media failure
  boot[108] = 9;              // 512-byte sectors
  boot[109] = layout.sectorsPerClusterShift;
  boot[110] = 1;     // one allocation table
  boot[111] = 0x80;  // drive select
  // Computed in 64 bits so the product cannot overflow, and it truncates: 3 used clusters out of
  // 1000 record 0.
  boot[112] = static_cast<uint8_t>(uint64_t{layout.usedClusters} * 100 / layout.clusterCount);
  std::fill(boot + 120, boot + 510, uint8_t{0xF4});  // boot code: halt
  boot[510] = 0x55;
  boot[511] = 0xAA;
  for (uint32_t s = 1; s <= 8; ++s) {  // extended boot sectors: signature only
    uint8_t* sector = region.data() + s * kSectorBytes;
    sector[kSectorBytes - 2] = 0x55;
    sector[kSectorBytes - 1] = 0xAA;
  }
  // Sector 9 (OEM parameters) and 10 (reserved) stay zero.
  const uint32_t sum = BootChecksum(region.data(), 11 * kSectorBytes);
  // Sector 11 is filled with the checksum of sectors 0 to 10, repeated 128 times.
  for (uint32_t at = 11 * kSectorBytes; at < region.size(); at += 4) Put32(region.data() + at, sum);
  return region;
}

std::vector<uint8_t> RootEntries(const Options& options, const Layout& layout) {
  std::vector<uint8_t> entries;
  const auto add = [&entries]() {
    entries.resize(entries.size() + kDirectoryEntryBytes, 0);
    return entries.data() + entries.size() - kDirectoryEntryBytes;
  };
  // The label entry is written only for a non-empty label. Its second byte is the character count,
  // and the UTF-16 units follow from byte 2; Write's limit of 11 units keeps them inside the
  // 32-byte entry.
  if (!options.label.empty()) {
    uint8_t* e = add();
    e[0] = 0x83;
    e[1] = static_cast<uint8_t>(options.label.size());
    for (size_t i = 0; i < options.label.size(); ++i) Put16(e + 2 + 2 * i, static_cast<uint16_t>(options.label[i]));
  }
  uint8_t* bitmap = add();
  bitmap[0] = 0x81;
  Put32(bitmap + 20, layout.bitmapCluster);
  Put64(bitmap + 24, layout.bitmapBytes);
  uint8_t* upcase = add();
  upcase[0] = 0x82;
  // The checksum covers the compressed bytes, which are the same bytes Write places in the up-case
  // clusters.
  Put32(upcase + 4, TableChecksum(UpcaseTable().data(), UpcaseTable().size()));
  Put32(upcase + 20, layout.upcaseCluster);
  Put64(upcase + 24, layout.upcaseBytes);
  return entries;
}

}  // namespace

uint32_t DefaultClusterBytes(uint64_t volumeBytes) {
  // The limits are inclusive, so a volume of exactly 256 MiB gets 4 KiB clusters.
  if (volumeBytes <= (uint64_t{256} << 20)) return 4 * 1024;
  if (volumeBytes <= (uint64_t{32} << 30)) return 32 * 1024;
  return 128 * 1024;
}

bool PlanLayout(const Options& options, Layout& layout) {
  layout = {};
  if (options.volumeBytes < kMinVolumeBytes) return false;
  const uint32_t clusterBytes = options.clusterBytes != 0 ? options.clusterBytes : DefaultClusterBytes(options.volumeBytes);
  if (clusterBytes < kSectorBytes || clusterBytes > kMaxClusterBytes || !std::has_single_bit(clusterBytes)) return false;
  const uint64_t volumeSectors = options.volumeBytes / kSectorBytes;
  // Ensures that partitionOffset plus any volume sector cannot wrap when AlignOnDisk adds them.
  if (options.partitionOffset > UINT64_MAX - volumeSectors) return false;
  const uint32_t clusterSectors = clusterBytes / kSectorBytes;
  const uint64_t boundary = std::max<uint64_t>(clusterSectors, options.volumeBytes >= (uint64_t{16} << 20) ? 2048 : 8);

  const uint64_t fatOffset = AlignOnDisk(kFirstFatSector, options.partitionOffset, boundary);
  // This upper bound ignores the metadata and serves only as the first table size tried.
  const uint64_t clusterBound = std::min<uint64_t>(volumeSectors / clusterSectors, kMaxClusterCount);
  // The table covers the clusters the heap holds, in whole clusters; sized first for every cluster
  // the volume could hold, it shrinks while a shorter table still covers the heap it lets start earlier.
  const auto fatSectors = [clusterSectors](uint64_t clusters) {
    // Four bytes per entry, plus entries 0 and 1, rounded up to whole sectors and then to whole
    // clusters. For example, 1000 clusters of 8 sectors need 4008 bytes, which is 8 sectors and
    // one cluster.
    return CeilDiv(CeilDiv((clusters + 2) * 4, kSectorBytes), clusterSectors) * clusterSectors;
  };
  const auto heapAfter = [&](uint64_t fatLength) {
    return AlignOnDisk(fatOffset + fatLength, options.partitionOffset, boundary);
  };
  const auto clustersFrom = [&](uint64_t heap) { return heap < volumeSectors ? (volumeSectors - heap) / clusterSectors : 0; };
  uint64_t fatLength = fatSectors(clusterBound);
  for (;;) {
    const uint64_t needed = fatSectors(clustersFrom(heapAfter(fatLength)));
    // The loop stops when the table would not shrink, or when the shorter table would let the heap
    // start so early that it held more clusters than that table covers. fatLength strictly
    // decreases on every pass, so the loop ends.
    if (needed >= fatLength || fatSectors(clustersFrom(heapAfter(needed))) > needed) break;
    fatLength = needed;
  }
  const uint64_t heapOffset = heapAfter(fatLength);
  // The heap must start inside the volume, and its sector must fit the boot sector's 32-bit field.
  // fatOffset lies below it, so it fits as well.
  if (heapOffset >= volumeSectors || heapOffset > UINT32_MAX) return false;
  const uint64_t clusterCount = clustersFrom(heapOffset);
  if (clusterCount > kMaxClusterCount) return false;

  const uint64_t bitmapBytes = CeilDiv(clusterCount, 8);
  const uint64_t bitmapClusters = CeilDiv(bitmapBytes, clusterBytes);
  const uint64_t upcaseBytes = UpcaseTable().size();
  const uint64_t upcaseClusters = CeilDiv(upcaseBytes, clusterBytes);
  const uint64_t used = bitmapClusters + upcaseClusters + 1;
  // At least one cluster must remain after the bitmap, the up-case table and the root directory.
  if (used >= clusterCount) return false;  // no room left for a single file

  layout.volumeSectors = volumeSectors;
  layout.clusterBytes = clusterBytes;
  layout.sectorsPerClusterShift = static_cast<uint8_t>(std::countr_zero(clusterSectors));
  layout.fatOffset = static_cast<uint32_t>(fatOffset);
  layout.fatLength = static_cast<uint32_t>(fatLength);
  layout.clusterHeapOffset = static_cast<uint32_t>(heapOffset);
  layout.clusterCount = static_cast<uint32_t>(clusterCount);
  // The objects sit back to back from cluster 2: the bitmap, then the up-case table, then the
  // single root cluster.
  layout.bitmapCluster = 2;
  layout.bitmapBytes = static_cast<uint32_t>(bitmapBytes);
  layout.upcaseCluster = static_cast<uint32_t>(2 + bitmapClusters);
  layout.upcaseBytes = static_cast<uint32_t>(upcaseBytes);
  layout.rootCluster = static_cast<uint32_t>(2 + bitmapClusters + upcaseClusters);
  layout.usedClusters = static_cast<uint32_t>(used);
  return true;
}

uint32_t BootChecksum(const uint8_t* sectors, size_t bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    // Rotates the sum right by one bit and then adds the byte. Bytes 106, 107 and 112 are skipped.
    sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + sectors[i];
  }
  return sum;
}

uint32_t TableChecksum(const uint8_t* data, size_t bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + data[i];
  return sum;
}

const std::vector<uint8_t>& UpcaseTable() {
  // A function-local static is initialised once, even when the first calls are concurrent.
  static const std::vector<uint8_t> table = BuildUpcaseTable();
  return table;
}

Failure Write(const Options& options, const RangeWriter& write) {
  Layout layout;
  // A label that is too long or an impossible layout is refused before anything is written.
  if (options.label.size() > 11 || !PlanLayout(options, layout)) return {"exfat", kErrInvalidParam};
  const uint64_t sector = kSectorBytes;
  const uint64_t cluster = layout.clusterBytes;
  // Clusters are numbered from 2 at the heap's start, so cluster n lies (n - 2) clusters into the
  // heap.
  const auto clusterAt = [&](uint32_t n) { return uint64_t{layout.clusterHeapOffset} * sector + (n - 2) * cluster; };

  const std::vector<uint8_t> boot = BootRegion(options, layout);
  // The main copy goes at offset 0 and the backup directly after it, at sector 12.
  for (uint64_t copy = 0; copy < 2; ++copy) {
    if (const Failure f = write(copy * boot.size(), boot.data(), static_cast<uint32_t>(boot.size())); f.Failed()) return f;
  }
  // The rest of the reserved sectors before the allocation table.
  if (const Failure f = EmitRegion(write, kFirstFatSector * sector, (layout.fatOffset - kFirstFatSector) * sector,
                                   [](uint8_t*, uint32_t, uint64_t) {});
      f.Failed()) {
    return f;
  }

  // The allocation table: the media entries, then each object's clusters chained in order.
  const uint32_t bitmapClusters = layout.upcaseCluster - layout.bitmapCluster;
  const uint32_t upcaseClusters = layout.rootCluster - layout.upcaseCluster;
  // The last cluster of the bitmap, of the up-case table and of the root directory. The root
  // always has exactly one cluster.
  const uint32_t lastOfObject[] = {layout.bitmapCluster + bitmapClusters - 1, layout.upcaseCluster + upcaseClusters - 1,
                                   layout.rootCluster};
  const uint32_t endOfUsed = 2 + layout.usedClusters;
  const auto fillFat = [&](uint8_t* piece, uint32_t n, uint64_t at) {
    const uint64_t firstEntry = at / 4;
    // Entry e lies at byte 4e of the table, and entries past the used clusters stay zero. Each
    // used entry points to the next cluster, except entry 0, entry 1 and each object's last
    // cluster. For example, with a two-cluster bitmap, entry 2 holds 3 and entry 3 ends the chain.
    for (uint64_t e = firstEntry; e < firstEntry + n / 4 && e < endOfUsed; ++e) {
      uint32_t value = static_cast<uint32_t>(e + 1);
      if (e == 0) value = 0xFFFFFFF8;  // media descriptor
      if (e == 1 || std::find(std::begin(lastOfObject), std::end(lastOfObject), e) != std::end(lastOfObject)) {
        value = kEndOfChain;
      }
      Put32(piece + (e - firstEntry) * 4, value);
    }
  };
  if (const Failure f = EmitRegion(write, layout.fatOffset * sector, layout.fatLength * sector, fillFat); f.Failed()) {
    return f;
  }

  // The allocation bitmap: one bit per cluster from cluster 2, set for the clusters used above.
  const auto fillBitmap = [&](uint8_t* piece, uint32_t n, uint64_t at) {
    // Bit i stands for cluster i + 2, so the first usedClusters bits are set. `at` is the piece's
    // byte offset, which makes `bit` an index into the whole bitmap.
    for (uint64_t bit = at * 8; bit < (at + n) * 8 && bit < layout.usedClusters; ++bit) {
      piece[bit / 8 - at] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  };
  if (const Failure f = EmitRegion(write, clusterAt(layout.bitmapCluster), bitmapClusters * cluster, fillBitmap);
      f.Failed()) {
    return f;
  }

  const std::vector<uint8_t>& table = UpcaseTable();
  const auto fillUpcase = [&](uint8_t* piece, uint32_t n, uint64_t at) {
    // The rest of the up-case table's last cluster stays zero.
    if (at < table.size()) std::memcpy(piece, table.data() + at, std::min<uint64_t>(n, table.size() - at));
  };
  if (const Failure f = EmitRegion(write, clusterAt(layout.upcaseCluster), upcaseClusters * cluster, fillUpcase);
      f.Failed()) {
    return f;
  }

  const std::vector<uint8_t> entries = RootEntries(options, layout);
  const auto fillRoot = [&](uint8_t* piece, uint32_t n, uint64_t at) {
    if (at < entries.size()) std::memcpy(piece, entries.data() + at, std::min<uint64_t>(n, entries.size() - at));
  };
  // The root directory occupies one cluster, and every byte after its entries stays zero.
  return EmitRegion(write, clusterAt(layout.rootCluster), cluster, fillRoot);
}

}  // namespace plat::diskformat::exfat
