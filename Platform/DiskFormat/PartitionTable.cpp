/*
 * Builds one-partition disk tables as byte runs and reads disk structures back, without touching a
 * device. PlanTable chooses a master boot record up to 2 TiB and a GUID table above, reusing
 * identities the caller kept and drawing fresh ones otherwise. The GUID layout writes a head run
 * and a tail run whose headers carry Crc32 checksums of themselves and of one shared entry array.
 * FindFirstPartition reverses this through a caller-supplied reader, trusting a GUID header only
 * after its checksum and sizes check out. MbrSignature and FileSystemOfBootSector work on a single
 * sector, and WipeRanges on the disk size alone.
 */
#include "PartitionTable.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "LittleEndian.h"

namespace plat::diskformat {
namespace {

constexpr uint32_t kGptHeaderBytes = 92;
constexpr uint64_t kGptArraySectors = uint64_t{kGptEntryCount} * kGptEntryBytes / kSectorBytes;  // 32
constexpr char kPartitionName[] = "Basic data partition";

bool IsZero(const Guid& g) {
  return std::all_of(g.begin(), g.end(), [](uint8_t b) { return b == 0; });
}

// Cylinder, head and sector of a sector address on the 255-head, 63-sector geometry; addresses
// beyond cylinder 1023 take the largest value, as LBA partitions do.
void PutChs(uint8_t* p, uint64_t lba) {
  // Example: LBA 64 gives cylinder 64 / 16065 = 0, head (64 / 63) % 255 = 1 and sector 64 % 63 + 1
  // = 2.
  uint64_t c = lba / (255 * 63);
  uint64_t h = (lba / 63) % 255;
  uint64_t s = lba % 63 + 1;
  if (c > 1023) {
    c = 1023;
    h = 254;
    s = 63;
  }
  p[0] = static_cast<uint8_t>(h);
  // The sector number takes the low six bits and the cylinder's bits 8 and 9 fill the top two. The
  // third byte holds the cylinder's low eight bits.
  p[1] = static_cast<uint8_t>((s & 0x3F) | ((c >> 2) & 0xC0));
  p[2] = static_cast<uint8_t>(c);
}

void PutMbrEntry(uint8_t* mbr, int slot, uint8_t type, uint64_t firstLba, uint64_t sectors) {
  // Entries are 16 bytes each from byte 446, so slot 0 is bytes 446 to 461. Start and size are cut
  // to 32 bits; PlanTable uses MBR entries only on disks where they fit, and caps the protective
  // size.
  uint8_t* e = mbr + 446 + 16 * slot;
  e[0] = 0;
  PutChs(e + 1, firstLba);
  e[4] = type;
  PutChs(e + 5, firstLba + sectors - 1);
  Put32(e + 8, static_cast<uint32_t>(firstLba));
  Put32(e + 12, static_cast<uint32_t>(sectors));
}

void PutGptHeader(uint8_t* h, uint64_t myLba, uint64_t otherLba, uint64_t firstUsable, uint64_t lastUsable,
                  const Guid& diskId, uint64_t arrayLba, uint32_t arrayCrc) {
  std::memcpy(h, "EFI PART", 8);
  // Revision 1.0 and the 92-byte header size.
  Put32(h + 8, 0x00010000);
  Put32(h + 12, kGptHeaderBytes);
  Put64(h + 24, myLba);
  Put64(h + 32, otherLba);
  Put64(h + 40, firstUsable);
  Put64(h + 48, lastUsable);
  std::memcpy(h + 56, diskId.data(), 16);
  Put64(h + 72, arrayLba);
  Put32(h + 80, kGptEntryCount);
  Put32(h + 84, kGptEntryBytes);
  Put32(h + 88, arrayCrc);
  // The CRC is taken last, over the 92 header bytes, while its own field at offset 16 still holds
  // the zero of the zero-filled buffer.
  Put32(h + 16, Crc32(h, kGptHeaderBytes));
}

}  // namespace

const Guid kBasicDataType = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                             0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

Guid NewGuid() {
  std::random_device source;
  Guid g{};
  // Four draws of four bytes each fill the 16 bytes.
  for (size_t i = 0; i < g.size(); i += 4) Put32(g.data() + i, source());
  g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);  // version 4 (high byte of the third field)
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // the standard variant
  return g;
}

uint32_t NewDiskSignature() {
  std::random_device source;
  uint32_t value = 0;
  while (value == 0) value = source();
  return value;
}

uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only then, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool PlanTable(uint64_t diskBytes, const TableIdentity& identity, TablePlan& plan) {
  plan = TablePlan{};
  const uint64_t sectors = diskBytes / kSectorBytes;
  // Trailing bytes short of a whole sector are dropped: 1,000,000,001 bytes gives 1,953,125
  // sectors and 1,000,000,000 bytes.
  const uint64_t bytes = sectors * kSectorBytes;
  // The bound is the GUID layout's 1 MiB reserve plus its 24 KiB start, applied to both layouts.
  if (bytes <= kGptTailReserve + kGptPartitionStart) return false;  // no room for either layout
  if (bytes <= kLargestMbrDisk) {
    TableWrite mbr{0, std::vector<uint8_t>(kSectorBytes, 0)};
    const uint32_t signature = identity.mbrSignature != 0 ? identity.mbrSignature : NewDiskSignature();
    Put32(mbr.bytes.data() + 440, signature);
    // Example for 1,000,000,000 bytes: the partition starts at sector 64 and has 1,953,125 - 64 =
    // 1,953,061 sectors, which is 999,967,232 bytes.
    const uint64_t first = kMbrPartitionStart / kSectorBytes;
    PutMbrEntry(mbr.bytes.data(), 0, kMbrTypeFat32Lba, first, sectors - first);
    mbr.bytes[510] = 0x55;
    mbr.bytes[511] = 0xAA;
    plan.partitionOffset = kMbrPartitionStart;
    plan.partitionLength = bytes - kMbrPartitionStart;
    plan.writes.push_back(std::move(mbr));
    return true;
  }

  plan.gpt = true;
  plan.partitionOffset = kGptPartitionStart;
  plan.partitionLength = bytes - kGptTailReserve;
  const uint64_t lastLba = sectors - 1;
  const uint64_t firstUsable = kGptPartitionStart / kSectorBytes;
  // The last 33 sectors hold the backup array and header, so the last usable sector is 34 below
  // the sector count. The partition, which is the disk less 2048 sectors starting at sector 48,
  // ends at sector count - 2001, inside this range.
  const uint64_t lastUsable = lastLba - 1 - kGptArraySectors;
  const Guid diskId = IsZero(identity.diskId) ? NewGuid() : identity.diskId;
  const Guid partId = IsZero(identity.partitionId) ? NewGuid() : identity.partitionId;

  std::vector<uint8_t> entries(kGptArraySectors * kSectorBytes, 0);
  std::memcpy(entries.data(), kBasicDataType.data(), 16);
  std::memcpy(entries.data() + 16, partId.data(), 16);
  Put64(entries.data() + 32, firstUsable);
  Put64(entries.data() + 40, firstUsable + plan.partitionLength / kSectorBytes - 1);
  // The name is stored as UTF-16 code units from offset 56, each ASCII byte widened to one unit.
  // The zeroed array supplies the terminator.
  for (size_t i = 0; kPartitionName[i] != '\0'; ++i) Put16(entries.data() + 56 + 2 * i, static_cast<uint8_t>(kPartitionName[i]));
  // The array CRC must be known before either header is built, because both headers carry it.
  const uint32_t arrayCrc = Crc32(entries.data(), entries.size());

  // Head: protective record, primary header, entry array.
  TableWrite head{0, std::vector<uint8_t>((2 + kGptArraySectors) * kSectorBytes, 0)};
  uint8_t* pmbr = head.bytes.data();
  // The protective entry spans sector 1 to the end. Its size is capped at 0xFFFFFFFF sectors for
  // disks larger than 32 bits can count.
  PutMbrEntry(pmbr, 0, kMbrTypeProtective, 1, std::min<uint64_t>(sectors - 1, 0xFFFFFFFFu));
  pmbr[446 + 1] = 0x00;  // the protective entry starts at CHS 0/0/2 and ends at the largest value
  pmbr[446 + 2] = 0x02;
  pmbr[446 + 3] = 0x00;
  pmbr[446 + 5] = 0xFF;
  pmbr[446 + 6] = 0xFF;
  pmbr[446 + 7] = 0xFF;
  pmbr[510] = 0x55;
  pmbr[511] = 0xAA;
  // The primary header at sector 1 points to the backup at lastLba and to its own array at sector
  // 2.
  PutGptHeader(head.bytes.data() + kSectorBytes, 1, lastLba, firstUsable, lastUsable, diskId, 2, arrayCrc);
  std::memcpy(head.bytes.data() + 2 * kSectorBytes, entries.data(), entries.size());

  // Tail: entry array copy, backup header in the last sector.
  const uint64_t tailLba = lastLba - kGptArraySectors;
  // The tail is 33 sectors at byte (lastLba - 32) * 512: first the array copy, then the backup
  // header. That header names sector 1 as the other header and tailLba as its array.
  TableWrite tail{tailLba * kSectorBytes, std::vector<uint8_t>((kGptArraySectors + 1) * kSectorBytes, 0)};
  std::memcpy(tail.bytes.data(), entries.data(), entries.size());
  PutGptHeader(tail.bytes.data() + entries.size(), lastLba, 1, firstUsable, lastUsable, diskId, tailLba, arrayCrc);

  plan.writes.push_back(std::move(head));
  plan.writes.push_back(std::move(tail));
  return true;
}

uint32_t MbrSignature(const uint8_t* sector, size_t length) {
  // Only a sector with the 55 AA boot mark yields the four bytes at 440. A null or short buffer
  // gives 0, as does a record whose stored signature is 0.
  if (sector == nullptr || length < kSectorBytes || sector[510] != 0x55 || sector[511] != 0xAA) return 0;
  return Get32(sector + 440);
}

std::array<ByteRange, 2> WipeRanges(uint64_t diskBytes) {
  constexpr uint64_t kMiB = 1 << 20;
  const uint64_t head = std::min(diskBytes, kMiB);
  // Example: 10 MiB gives 0 to 1 MiB and 9 to 10 MiB, and 1.5 MiB gives 0 to 1 MiB and 1 to 1.5
  // MiB. The second range starts no earlier than the first ends, so the two never overlap. 512 KiB
  // gives the whole disk and an empty second range.
  const uint64_t tail = std::max(head, diskBytes - std::min(diskBytes, kMiB));
  return {ByteRange{0, head}, ByteRange{tail, diskBytes - tail}};
}

bool FindFirstPartition(const DiskReader& read, uint64_t diskBytes, FoundPartition& found) {
  found = FoundPartition{};
  // A disk below two sectors holds no table; that counts as a successful read with `table` false.
  if (diskBytes < 2 * kSectorBytes) return true;
  uint8_t mbr[kSectorBytes];
  if (!read(0, mbr, kSectorBytes)) return false;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return true;
  // A boot sector of a volume without table also ends in 55 AA: a table has valid status bytes
  // and at least one entry with a type and a size.
  int used = -1;
  // Scanning from slot 3 down leaves `used` at the lowest slot that has both a type and a size. A
  // status byte other than 0 or 0x80 in any slot marks the sector as no table.
  for (int slot = 3; slot >= 0; --slot) {
    const uint8_t* e = mbr + 446 + 16 * slot;
    if (e[0] != 0 && e[0] != 0x80) return true;
    if (e[4] != 0 && Get32(e + 12) != 0) used = slot;
  }
  if (used < 0) return true;
  const uint8_t* e = mbr + 446 + 16 * used;
  if (e[4] != kMbrTypeProtective) {
    found.table = true;
    found.offset = uint64_t{Get32(e + 8)} * kSectorBytes;
    found.length = uint64_t{Get32(e + 12)} * kSectorBytes;
    return found.offset < diskBytes && found.length <= diskBytes - found.offset;
  }
  uint8_t header[kSectorBytes];
  if (!read(kSectorBytes, header, kSectorBytes)) return false;
  const uint32_t headerBytes = Get32(header + 12);
  if (std::memcmp(header, "EFI PART", 8) != 0 || headerBytes < kGptHeaderBytes || headerBytes > kSectorBytes)
    return true;
  const uint32_t storedCrc = Get32(header + 16);
  Put32(header + 16, 0);
  // The stored CRC is cleared in the local copy before checking, as it was when written. A header
  // with a wrong CRC is treated as no table.
  if (Crc32(header, headerBytes) != storedCrc) return true;
  const uint64_t arrayLba = Get64(header + 72);
  const uint32_t count = Get32(header + 80);
  const uint32_t entryBytes = Get32(header + 84);
  if (entryBytes < 128 || entryBytes > kSectorBytes || kSectorBytes % entryBytes != 0 || count > 4096) return true;
  found.table = true;
  // Every position is checked against the disk before it is multiplied or read: the header's
  // numbers come from the disk.
  const uint64_t diskSectors = diskBytes / kSectorBytes;
  if (arrayLba >= diskSectors) return false;
  std::vector<uint8_t> entry(entryBytes);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = arrayLba * kSectorBytes + uint64_t{i} * entryBytes;
    if (at >= diskBytes || entryBytes > diskBytes - at || !read(at, entry.data(), entryBytes)) return false;
    // An entry whose type GUID is all zero is unused and skipped; the first used entry is the
    // answer.
    if (std::all_of(entry.begin(), entry.begin() + 16, [](uint8_t b) { return b == 0; })) continue;
    const uint64_t first = Get64(entry.data() + 32);
    const uint64_t last = Get64(entry.data() + 40);
    if (last < first || last >= diskSectors) return false;
    found.offset = first * kSectorBytes;
    found.length = (last - first + 1) * kSectorBytes;
    return true;
  }
  return true;  // a GUID table without partitions
}

std::string FileSystemOfBootSector(const uint8_t* sector, size_t length) {
  // The checks read up to byte 90, the end of the FAT32 string at 82, hence the length check. NTFS
  // and exFAT name themselves at offset 3, and FAT32 is tested before the FAT12/16 string at 54.
  if (sector == nullptr || length < 90) return {};
  if (std::memcmp(sector + 3, "NTFS    ", 8) == 0) return "NTFS";
  if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0) return "exFAT";
  if (std::memcmp(sector + 82, "FAT32   ", 8) == 0) return "FAT32";
  if (std::memcmp(sector + 54, "FAT", 3) == 0) return "FAT";
  return {};
}

}  // namespace plat::diskformat
