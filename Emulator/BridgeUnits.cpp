// The unit table, capacities and every command that moves sectors.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Bridge.h"
#include "Bytes.h"

namespace emu {
namespace {

// Upper bound, in bytes, on one sector-command transfer: 128 sectors of kSectorSize. Sectors
// checks count times the unit's block size against it, so a CD-ROM unit with larger blocks reaches
// the limit with fewer blocks.
constexpr uint32_t kMaxBlockTransfer = 128 * kSectorSize;
// LunTableRead writes this value into the first big-endian word of the unit-table page.
// LunTableWrite refuses any payload whose first word differs.
constexpr uint32_t kLunTableSize = 176;

// Block size a unit reports and is addressed in: CD-ROM units use kCdBlockSize and every other
// kind uses kSectorSize. ReadCapacity and Sectors divide the unit's sector count by the ratio of
// this size to kSectorSize.
uint32_t BlockSizeOf(const LunEntry& e) { return e.Kind() == kUnitCdRom ? kCdBlockSize : kSectorSize; }

std::string Where(uint8_t lun, uint64_t address, uint64_t count) {
  char text[80];
  std::snprintf(text, sizeof text, "lun=%u address=%llu count=%llu", lun,
                static_cast<unsigned long long>(address), static_cast<unsigned long long>(count));
  return text;
}

}  // namespace

// Answers with 8 big-endian bytes: the last block address, then the block size. For example, a
// disk unit of 1000 sectors reports 999 and kSectorSize; if a CD-ROM block were four sectors, the
// same unit would report 249. An empty unit reports 0 rather than wrapping below zero.
WireAnswer Bridge::ReadCapacity(const WireCommand& c) {
  if (!BlockIs(c, {0x25})) return Refuse(kSenseBadCdbField, "capacity block does not match");
  if (c.direction != kDirIn || c.length != 8) return Refuse(kSenseBadLength, "capacity takes 8 bytes");
  if (c.lun >= state_.luns.size()) return Refuse(kSenseNoUnit, "no such unit");
  const LunEntry& e = state_.luns[c.lun];
  const uint32_t block = BlockSizeOf(e);
  const uint32_t blocks = e.sectors / (block / kSectorSize);
  std::vector<uint8_t> data(8, 0);
  PutBe32(data.data(), blocks == 0 ? 0 : blocks - 1);
  PutBe32(data.data() + 4, block);
  return In(std::move(data), "blocks=" + std::to_string(blocks) + " size=" + std::to_string(block));
}

// Serves Read10, Write10 and the vendor read/write pair. The checks run in a fixed order (block
// shape, unit selection, length and direction, accessibility, write protection, then range), so
// the sense returned is the first rule broken. The address is the big-endian word at bytes 2–5 and
// the block count is the 16-bit value at bytes 7–8, both counted in the unit's block size.
WireAnswer Bridge::Sectors(const WireCommand& c, Cmd cmd) {
  const bool write = cmd == Cmd::kWrite10 || cmd == Cmd::kVendorWrite;
  // Byte 9 and every byte past the tenth must be zero.
  if (c.cdbLength < 10 || c.cdb[9] != 0) return Refuse(kSenseBadCdbField, "sector block does not match");
  for (size_t i = 10; i < c.cdbLength; ++i) {
    if (c.cdb[i] != 0) return Refuse(kSenseBadCdbField, "sector block does not match");
  }
  uint8_t lun = c.lun;
  if (c.cdb[6] == 0x4F) {
    // The bridge's own addressing: the unit's LUN in byte 1, with 0x10 for units whose attribute
    // word has bit 8.
    lun = c.cdb[1] & 0x0F;
    if ((c.cdb[1] & 0xE0) != 0 || lun >= state_.luns.size())
      return Refuse(kSenseBadCdbField, "no unit " + std::to_string(lun));
    const bool alt = (c.cdb[1] & 0x10) != 0;
    if (alt != ((state_.luns[lun].attribute & kAttrAltAddressing) != 0))
      return Refuse(kSenseBadCdbField, "addressing flag does not match the unit");
  } else if (c.cdb[6] != 0 || cmd == Cmd::kVendorRead || cmd == Cmd::kVendorWrite) {
    return Refuse(kSenseBadCdbField, "sector block does not match");
  }
  if (lun >= state_.luns.size()) return Refuse(kSenseNoUnit, "no such unit");
  const LunEntry& e = state_.luns[lun];
  const uint32_t block = BlockSizeOf(e);
  const uint32_t address = GetBe32(c.cdb.data() + 2);
  const uint32_t count = GetBe16(c.cdb.data() + 7);
  // Computed as a 64-bit product so a large count cannot wrap before the limit test. With a block
  // equal to kSectorSize, a count of 128 passes and 129 is refused.
  const uint64_t bytes = static_cast<uint64_t>(count) * block;
  const std::string where = Where(lun, address, count);
  if (bytes > kMaxBlockTransfer) return Refuse(kSenseBadCdbField, where + " transfer too long");
  // A zero-block command is accepted in any direction, but its length must still be zero.
  if (c.length != bytes || (bytes != 0 && c.direction != (write ? kDirOut : kDirIn)))
    return Refuse(kSenseBadLength, where + " transfer does not fit the block count");
  Sense refusal;
  if (!UnitAccessible(lun, refusal)) return Refuse(refusal, where + " unit not accessible");
  if (write && (e.attribute & kAttrWriteProtect) != 0)
    return Refuse(kSenseWriteProtected, where + " write-protected");
  const uint64_t blocks = e.sectors / (block / kSectorSize);
  // Summed in 64 bits so an address near the top of the 32-bit range cannot wrap. For example, a
  // unit of 1000 blocks accepts address 998 with count 2 but refuses 999 with count 2.
  if (static_cast<uint64_t>(address) + count > blocks) return Refuse(kSenseBadAddress, where);
  if (write) {
    // The byte offset into the unit's image is the address times the block size.
    if (!store_.Write(lun, static_cast<uint64_t>(address) * block, c.dataOut.data(), bytes))
      return Refuse(kSenseMediumError, where + " image write failed");
    return In({}, where);
  }
  std::vector<uint8_t> data(bytes);
  if (!store_.Read(lun, static_cast<uint64_t>(address) * block, data.data(), bytes))
    return Refuse(kSenseMediumError, where + " image read failed");
  return In(std::move(data), where);
}

// Moves whole sectors by their absolute position across the unit layout and ignores the unit that
// carried the command. Bytes 3–5 give the first sector and bytes 6–8 the count, both 24-bit
// big-endian. A transfer that crosses a unit boundary is split into one store call per unit.
WireAnswer Bridge::Raw(const WireCommand& c, bool write) {
  if (!BlockIs(c, {write ? 0x3B : 0x3C, 0x10, 0x27, -1, -1, -1, -1, -1, -1, 0x00, 0x49, 0x4F}))
    return Refuse(kSenseBadCdbField, "raw-transfer block does not match");
  const uint32_t start = GetBe24(c.cdb.data() + 3);
  const uint32_t count = GetBe24(c.cdb.data() + 6);
  const uint64_t bytes = static_cast<uint64_t>(count) * kSectorSize;
  const std::string where = "sector=" + std::to_string(start) + " count=" + std::to_string(count);
  if (c.length != bytes || (bytes != 0 && c.direction != (write ? kDirOut : kDirIn)))
    return Refuse(kSenseBadLength, where + " transfer does not fit the sector count");
  // Writes take their data from dataOut, so only reads need a buffer.
  std::vector<uint8_t> data(write ? 0 : bytes);
  uint64_t sector = start;
  uint64_t done = 0;
  while (done < bytes) {
    // The unit that holds `sector`.
    size_t lun = 0;
    // Takes the first unit whose end lies past the sector. This finds the holding unit only when
    // the table lists units in ascending start order. A sector that falls in a gap before that
    // unit's start, or past the last unit, is refused.
    while (lun < state_.luns.size() &&
           sector >= static_cast<uint64_t>(state_.luns[lun].start) + state_.luns[lun].sectors)
      ++lun;
    if (lun == state_.luns.size() || sector < state_.luns[lun].start)
      return Refuse(kSenseBadAddress, where + " beyond the units");
    const LunEntry& e = state_.luns[lun];
    // Checked for each unit the transfer reaches. A refusal here, or a later store failure, leaves
    // the chunks already handled transferred.
    if (e.Kind() == kUnitSecure && !session_.secureOpen)
      return Refuse(kSenseNotAuthorised, where + " secure unit closed");
    const uint64_t inUnit = sector - e.start;
    // For example, if unit 0 holds sectors 0–99 and unit 1 starts at 100, start 98 with count 4
    // moves two sectors from 98 sectors into unit 0, then two from the beginning of unit 1.
    const uint64_t n = std::min<uint64_t>(bytes - done, (e.sectors - inUnit) * kSectorSize);
    const bool ok = write ? store_.Write(static_cast<uint8_t>(lun), inUnit * kSectorSize,
                                         c.dataOut.data() + done, n)
                          : store_.Read(static_cast<uint8_t>(lun), inUnit * kSectorSize,
                                        data.data() + done, n);
    if (!ok) return Refuse(kSenseMediumError, where + " image transfer failed");
    done += n;
    sector += n / kSectorSize;
  }
  return In(std::move(data), where);
}

// Moves exactly one sector to or from the first CD-ROM unit in the table, whatever unit carried
// the command. Bytes 3–5 give a byte address rather than a sector number, so the address must be a
// multiple of kSectorSize.
WireAnswer Bridge::VirtualCd(const WireCommand& c, bool write) {
  if (!BlockIs(c, {write ? 0x3B : 0x3C, 0x10, 0x01, -1, -1, -1, 0, 0x02, 0, 0, write ? 0x09 : 0x0A, 0x4F}))
    return Refuse(kSenseBadCdbField, "virtual-unit block does not match");
  const uint32_t address = GetBe24(c.cdb.data() + 3);
  const std::string where = "address=" + std::to_string(address);
  if (address % kSectorSize != 0) return Refuse(kSenseBadCdbField, where + " not sector-aligned");
  const auto cd = std::find_if(state_.luns.begin(), state_.luns.end(),
                               [](const LunEntry& e) { return e.Kind() == kUnitCdRom; });
  if (cd == state_.luns.end()) return Refuse(kSenseNoUnit, "no CD-ROM unit");
  const auto lun = static_cast<uint8_t>(cd - state_.luns.begin());
  // The whole sector must lie inside the unit: for a unit of 10 sectors, the last accepted address
  // is 9 times kSectorSize.
  if (address + kSectorSize > static_cast<uint64_t>(cd->sectors) * kSectorSize)
    return Refuse(kSenseBadAddress, where);
  if (write) {
    if (!store_.Write(lun, address, c.dataOut.data(), kSectorSize))
      return Refuse(kSenseMediumError, where + " image write failed");
    return In({}, where);
  }
  std::vector<uint8_t> data(kSectorSize);
  if (!store_.Read(lun, address, data.data(), kSectorSize))
    return Refuse(kSenseMediumError, where + " image read failed");
  return In(std::move(data), where);
}

// Moves one sector to or from a numbered data area outside the unit layout. Byte 2 picks the area,
// which must be below state_.dataAreas, and bytes 3–5 give a sector-aligned byte address within
// it.
WireAnswer Bridge::DataArea(const WireCommand& c, bool write) {
  if (!BlockIs(c, {write ? 0x3B : 0x3C, 0x10, -1, -1, -1, -1, 0, 0x02, 0, 0xE0, write ? 0x04 : 0x05, 0x4F}))
    return Refuse(kSenseBadCdbField, "data-area block does not match");
  const uint8_t area = c.cdb[2];
  const uint32_t address = GetBe24(c.cdb.data() + 3);
  const std::string where = "area=" + std::to_string(area) + " address=" + std::to_string(address);
  if (area >= state_.dataAreas) return Refuse(kSenseBadCdbField, where + " no such area");
  if (address % kSectorSize != 0) return Refuse(kSenseBadCdbField, where + " not sector-aligned");
  if (write) {
    if (!store_.WriteArea(area, address, c.dataOut.data()))
      return Refuse(kSenseMediumError, where + " image write failed");
    return In({}, where);
  }
  std::vector<uint8_t> data(kSectorSize);
  if (!store_.ReadArea(area, address, data.data()))
    return Refuse(kSenseMediumError, where + " image read failed");
  return In(std::move(data), where);
}

// Builds the 512-byte unit-table page. It holds the table-size word and the unit count, then one
// 28-byte record per unit from offset 8. Each record holds start, sectors and attribute as
// big-endian words, and the rest of each record and of the page stays zero.
WireAnswer Bridge::LunTableRead(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "unit-table block does not match");
  std::array<uint8_t, 512> p{};
  PutBe32(p.data(), kLunTableSize);
  PutBe32(p.data() + 4, static_cast<uint32_t>(state_.luns.size()));
  std::string detail = "units=" + std::to_string(state_.luns.size());
  for (size_t i = 0; i < state_.luns.size(); ++i) {
    const LunEntry& e = state_.luns[i];
    uint8_t* u = p.data() + 8 + 28 * i;
    PutBe32(u, e.start);
    PutBe32(u + 4, e.sectors);
    PutBe32(u + 8, e.attribute);
    char text[64];
    std::snprintf(text, sizeof text, " [%zu: start=%u sectors=%u attr=0x%x]", i, e.start, e.sectors,
                  e.attribute);
    detail += text;
  }
  // The checksum is the plain byte sum of the first 32 bytes only, which covers the header and the
  // first 24 bytes of unit 0's record. It is stored little-endian at offset 504, and LunTableWrite
  // checks the same sum.
  uint32_t sum = 0;
  for (size_t i = 0; i < 32; ++i) sum += p[i];
  PutLe32(p.data() + 504, sum);
  return In(Seal(p, true), detail);
}

// Replaces the unit table from a payload laid out as LunTableRead builds it. Only each record's
// sector count and attribute are read; the start word is ignored, and the new entries go through
// LayOutUnits. Nothing in state_ changes unless the store accepts the new layout.
WireAnswer Bridge::LunTableWrite(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "unit-table block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  uint32_t sum = 0;
  for (size_t i = 0; i < 32; ++i) sum += (*p)[i];
  if (GetLe32(p->data() + 504) != sum) return Refuse(kSenseBadParameter, "checksum does not match");
  const uint32_t count = GetBe32(p->data() + 4);
  if (GetBe32(p->data()) != kLunTableSize || count == 0 || count > kMaxUnits)
    return Refuse(kSenseBadParameter, "size or unit count out of range");
  std::vector<LunEntry> luns(count);
  // Summed in 64 bits so that adding up to kMaxUnits 32-bit counts cannot wrap before the medium
  // check.
  uint64_t total = 0;
  std::string detail = "units=" + std::to_string(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* u = p->data() + 8 + 28 * i;
    luns[i].sectors = GetBe32(u + 4);
    luns[i].attribute = GetBe32(u + 8);
    total += luns[i].sectors;
    char text[48];
    std::snprintf(text, sizeof text, " [%zu: sectors=%u attr=0x%x]", i, luns[i].sectors,
                  luns[i].attribute);
    detail += text;
  }
  if (total > state_.mediumSectors) return Refuse(kSenseBadParameter, detail + " larger than the medium");
  LayOutUnits(luns);

  // Takes a snapshot of which LUNs are presented and their kinds. Comparing the snapshot before
  // and after the change decides whether the host must re-enumerate.
  auto shown = [this] {
    std::vector<std::pair<uint8_t, uint8_t>> v;
    for (uint8_t lun : PresentedLuns()) v.emplace_back(lun, state_.luns[lun].Kind());
    return v;
  };
  const auto before = shown();
  std::string error;
  if (!store_.ApplyLayout(luns, error)) {
    // On failure, the store is handed the unchanged table again before refusing, so it is given
    // the layout state_ still records.
    store_.ApplyLayout(state_.luns, error);
    return Refuse(kSenseMediumError, detail + " " + error);
  }
  state_.luns = std::move(luns);
  dirty_ = true;
  WireAnswer a = In({}, detail);
  // Only a change in the presented LUNs or their kinds asks for re-enumeration. The new table is
  // already in state_ when shown() runs the second time.
  if (shown() != before) a.effect = Effect::kReenumerate;
  return a;
}

// Copies the first encryptionModes.size() bytes of the opened payload into the stored modes and
// marks the state dirty. Only the first 12 bytes appear in the trace.
WireAnswer Bridge::EncryptionModeWrite(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "encryption-mode block does not match");
  const auto p = Open(c, true, true);
  if (!p) return Refuse(kSenseBadParameter, "payload signature missing");
  std::memcpy(state_.encryptionModes.data(), p->data(), state_.encryptionModes.size());
  dirty_ = true;
  return In({}, "modes=" + Hex({state_.encryptionModes.data(), 12}) + "..");
}

WireAnswer Bridge::VisibilityRead(const WireCommand& c) {
  if (!BufferBlockIs(c)) return Refuse(kSenseBadCdbField, "visibility block does not match");
  std::array<uint8_t, 512> p{};
  // The byte at each presented LUN's index is set to 1. From offset 6, each table entry gets its
  // 1-based position, so three units give 1 2 3.
  for (uint8_t lun : PresentedLuns()) p[lun] = 1;
  for (size_t i = 0; i < state_.luns.size(); ++i) p[6 + i] = static_cast<uint8_t>(i + 1);
  return In(Seal(p, true), "visibility=" + HexSpaced({p.data(), 12}));
}

}  // namespace emu
