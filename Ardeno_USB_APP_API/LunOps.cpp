// The LUN table: read and write whole, single-unit getters and setters, encryption modes and
// the unit-to-partition visibility.
#include <cstring>
#include <functional>

#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {
namespace {

// Reads and writes a bridge's table of up to six units, each a start sector, a sector count and an
// attribute, through ReadTable and WriteTable. The single-unit getters and setters go through
// WithUnit, which checks the arguments, reads the whole table and hands one unit to a callback, so
// a single-unit change means reading and writing the whole table. WriteTable recomputes every
// start sector and adds a byte-sum checksum at byte 504. The encryption modes and the visibility
// table go out and come in as their own payloads.
constexpr unsigned kTableSize = 176;
constexpr unsigned kMaxUnits = 6;
constexpr size_t kChecksumAt = 504;

// Reads the table into `info` (left alone on failure). A bridge that reports more than six units
// is refused: the record has room for six.
unsigned ReadTable(const Target& t, ArdenoUSBDevLunInfoAll& info) {
  Payload answer;
  if (const unsigned r = ReadPayload(t, cmd::kAllPartitionsRead, answer); r != kErrSuccess) return r;
  // The answer holds a big-endian count at byte 4 and 28-byte unit slots from byte 8; only the
  // first 12 bytes of each slot are kept. Unit 2, for example, starts at byte 8 + 56 = 64.
  const uint32_t count = LoadBig32(answer.data() + 4);
  if (count > kMaxUnits) {
    t.LogReadError(0);
    return kErrInvalidData;
  }
  // Units past `count` read as zero, and `size` becomes kTableSize, the value GetAllPartsInfo and
  // SetAllPartsInfo require from callers.
  std::memset(&info, 0, sizeof info);
  info.size = kTableSize;
  info.count = count;
  for (uint32_t n = 0; n < count; ++n) {
    const uint8_t* unit = answer.data() + 8 + 28 * n;
    info.units[n].startSector = LoadBig32(unit);
    info.units[n].sectorCount = LoadBig32(unit + 4);
    info.units[n].attribute = LoadBig32(unit + 8);
  }
  return kErrSuccess;
}

// Writes the table: units end to end from sector 0 in LUN order, whatever starts the caller gave.
unsigned WriteTable(const Target& t, const ArdenoUSBDevLunInfoAll& info) {
  return SendPayload(t, cmd::kAllPartitionsWrite, kChecksumAt, [&](uint8_t* p) {
    // Any byte not overwritten below keeps the caller's record as laid out in memory.
    std::memcpy(p, &info, kTableSize);
    StoreBig32(p, kTableSize);
    StoreBig32(p + 4, info.count);
    // Starts accumulate from the sector counts. Counts 1000 and 500 give starts 0 and 1000, and
    // any startSector the caller gave is ignored.
    uint32_t start = 0;
    for (uint32_t n = 0; n < info.count; ++n) {
      uint8_t* unit = p + 8 + 28 * n;
      StoreBig32(unit, start);
      StoreBig32(unit + 4, info.units[n].sectorCount);
      StoreBig32(unit + 8, info.units[n].attribute);
      // Bytes 12-27 of each used slot are cleared.
      std::memset(unit + 12, 0, 16);
      start += info.units[n].sectorCount;
    }
    uint32_t sum = 0;
    // Only bytes 0-31 are summed: the 8-byte header and the first 24 bytes of unit 0's slot. The
    // sum is stored low byte first, unlike the big-endian fields.
    for (size_t i = 0; i < 32; ++i) sum += p[i];
    p[kChecksumAt] = static_cast<uint8_t>(sum);
    p[kChecksumAt + 1] = static_cast<uint8_t>(sum >> 8);
    p[kChecksumAt + 2] = static_cast<uint8_t>(sum >> 16);
    p[kChecksumAt + 3] = static_cast<uint8_t>(sum >> 24);
  });
}

// Whether a LUN of six or more is refused before the table is read, or only by the table's count.
enum class LunBound { BeforeReading, ByTable };

// Reads the table and hands the named unit to `use`; 12 (logged) when the LUN is not in the table.
unsigned WithUnit(const Target& t, unsigned char lun, bool argumentsOk,
                  const std::function<unsigned(ArdenoUSBDevLunInfoAll&, ArdenoUSBDevLunInfo&)>& use,
                  LunBound bound = LunBound::BeforeReading) {
  // With ByTable, any LUN passes Precheck and is judged only against the count that was read, so
  // LUN 7 is logged with the table's count instead of being refused up front.
  const bool lunOk = bound == LunBound::ByTable || lun < kMaxUnits;
  if (const unsigned r = Precheck(t, argumentsOk && lunOk); r != kErrSuccess) return r;
  ArdenoUSBDevLunInfoAll table;
  if (const unsigned r = ReadTable(t, table); r != kErrSuccess) return r;
  // Because the count is at most six, this test also keeps units[lun] in range.
  if (lun >= table.count) {
    MyPrintLogW(1, t.name(), lt::kLunInvalid, t.Who().c_str(), int{lun}, static_cast<int>(table.count));
    return kErrBadParam;
  }
  // The callback gets the table and the unit inside it, so a callback that changes the unit and
  // then writes `table` sends that change.
  return use(table, table.units[lun]);
}

}  // namespace

unsigned GetAllPartsInfo(const Target& t, ArdenoUSBDevLunInfoAll* info) {
  // The caller must set size to kTableSize; otherwise the call stops at Precheck before any device
  // traffic.
  if (const unsigned r = Precheck(t, info != nullptr && info->size == kTableSize); r != kErrSuccess) return r;
  ArdenoUSBDevLunInfoAll table;
  // The read goes into a local, so *info changes only on success.
  if (const unsigned r = ReadTable(t, table); r != kErrSuccess) return r;
  *info = table;
  return kErrSuccess;
}

unsigned SetAllPartsInfo(const Target& t, const ArdenoUSBDevLunInfoAll* info) {
  // Only counts 1 to 6 pass. Start sectors are not checked because WriteTable recomputes them.
  const bool ok = info != nullptr && info->size == kTableSize && info->count >= 1 && info->count <= kMaxUnits;
  if (const unsigned r = Precheck(t, ok); r != kErrSuccess) return r;
  return WriteTable(t, *info);
}

// Any LUN reads the table: one the table does not have is reported with the table's count.
unsigned GetPartInfo(const Target& t, unsigned char lun, ArdenoUSBDevLunInfo* unit) {
  return WithUnit(
      t, lun, unit != nullptr,
      [&](ArdenoUSBDevLunInfoAll&, ArdenoUSBDevLunInfo& u) {
        *unit = u;
        return kErrSuccess;
      },
      LunBound::ByTable);
}

unsigned GetPartAttri(const Target& t, unsigned char lun, unsigned* attribute) {
  // This uses the default bound, so LUN 6 or more is refused before the table is read.
  return WithUnit(t, lun, attribute != nullptr, [&](ArdenoUSBDevLunInfoAll&, ArdenoUSBDevLunInfo& u) {
    *attribute = u.attribute;
    return kErrSuccess;
  });
}

unsigned SetPartAttri(const Target& t, unsigned char lun, unsigned attribute) {
  // Writing back the whole table also relays the start sectors end to end.
  return WithUnit(t, lun, true, [&](ArdenoUSBDevLunInfoAll& table, ArdenoUSBDevLunInfo& u) {
    u.attribute = attribute;
    return WriteTable(t, table);
  });
}

unsigned GetPartSectorNumAll(const Target& t, unsigned* count, unsigned* sectors) {
  if (const unsigned r = Precheck(t, count != nullptr && sectors != nullptr); r != kErrSuccess) return r;
  ArdenoUSBDevLunInfoAll table;
  if (const unsigned r = ReadTable(t, table); r != kErrSuccess) return r;
  // *count comes in as the capacity of `sectors` and goes out as the number filled in. A capacity
  // of 4 against 5 units is refused and nothing is written.
  if (*count < table.count) {
    MyPrintLogW(1, t.name(), lt::kNoRoom, t.Who().c_str());
    return kErrBadParam;
  }
  for (uint32_t n = 0; n < table.count; ++n) sectors[n] = table.units[n].sectorCount;
  *count = table.count;
  return kErrSuccess;
}

unsigned SetPartSectorNumAll(const Target& t, unsigned count, const unsigned* sectors) {
  if (const unsigned r = Precheck(t, sectors != nullptr); r != kErrSuccess) return r;
  ArdenoUSBDevLunInfoAll table;
  // A count of 0 skips the read and is refused. Otherwise the count must equal the table's, so
  // this call cannot change the number of units.
  if (count != 0) {
    if (const unsigned r = ReadTable(t, table); r != kErrSuccess) return r;
  }
  if (count == 0 || count != table.count) {
    MyPrintLogW(1, t.name(), lt::kNoRoom, t.Who().c_str());
    return kErrBadParam;
  }
  // Only the sector counts change; WriteTable derives new starts from them.
  for (uint32_t n = 0; n < count; ++n) table.units[n].sectorCount = sectors[n];
  return WriteTable(t, table);
}

unsigned SetLunExpInfoAll(const Target& t, const ArdenoDevEncryModeInfo* modes) {
  // Valid is tested here and logged with its own text before Precheck runs.
  if (!t.Valid() || modes == nullptr) {
    t.Log(lt::kBadParam1);
    return kErrBadParam;
  }
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  return SendPayload(t, cmd::kEncryptionModeWrite, kPayload - 4,
                     [&](uint8_t* p) { std::memcpy(p, modes->bytes, sizeof modes->bytes); });
}

unsigned GetLunCorPartVisiblity(const Target& t, AllLunCorPartVisibilityTable* table) {
  if (const unsigned r = Precheck(t, table != nullptr); r != kErrSuccess) return r;
  Payload answer;
  if (const unsigned r = ReadPayload(t, cmd::kVisibilityRead, answer); r != kErrSuccess) return r;
  // Answer bytes 0-5 go to table bytes 0-5 and answer bytes 6-11 go to table bytes 7-12. Table
  // byte 6 is not written.
  std::memcpy(table->bytes, answer.data(), 6);
  std::memcpy(table->bytes + 7, answer.data() + 6, 6);
  return kErrSuccess;
}

unsigned GetSoftWPFlag(const Target& t, unsigned char unit, int* flag) {
  return WithUnit(t, unit, flag != nullptr, [&](ArdenoUSBDevLunInfoAll&, ArdenoUSBDevLunInfo& u) {
    *flag = (u.attribute >> 9) & 1;
    return kErrSuccess;
  });
}

}  // namespace ardeno::op
