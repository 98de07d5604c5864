/*
 * Maps each unit's byte ranges onto its own image file, and each data area onto its own fixed-size
 * file opened on first use. For a secure unit, every stored sector is XORed with a keystream
 * derived from the sector number and four key words, except that an all-zero sector is stored and
 * read unchanged. Writes that cover only part of a sector read and unscramble the whole sector
 * first, then rescramble it and write it back.
 */
#include "UnitStore.h"

#include <algorithm>
#include <cstring>

namespace emu {
namespace {

// Spreads each input bit over the whole word through xor-shifts and multiplications; Scramble
// builds its keystream from it.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Tested on plaintext before writing and on stored bytes before reading, so all-zero sectors skip
// scrambling both ways and holes read as zeros.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Unit 0's image is lun0.img, unit 1's lun1.img, and so on.
std::string UnitFileName(size_t lun) { return "lun" + std::to_string(lun) + ".img"; }

}  // namespace

bool UnitStore::Open(const std::filesystem::path& folder, const std::vector<LunEntry>& luns,
                     const std::array<uint8_t, 32>& dek, std::string& error) {
  folder_ = folder;
  // Earlier units and areas are dropped before ApplyLayout, so every image is opened anew from
  // folder_.
  units_.clear();
  areas_.clear();
  SetKey(dek);
  return ApplyLayout(luns, error);
}

bool UnitStore::ApplyLayout(const std::vector<LunEntry>& luns, std::string& error) {
  std::vector<Unit> units(luns.size());
  for (size_t i = 0; i < luns.size(); ++i) {
    // An image already open for LUN i carries over, so a LUN keeps its contents across layout
    // changes; images beyond the new count are closed when units_ is replaced.
    if (i < units_.size()) units[i].image = std::move(units_[i].image);
    // Widened to 64 bits before multiplying by the sector size.
    const uint64_t bytes = static_cast<uint64_t>(luns[i].sectors) * kSectorSize;
    if (units[i].image.IsOpen()) {
      if (units[i].image.Size() != bytes && !units[i].image.Resize(bytes)) {
        error = "cannot resize " + units[i].image.Path().string();
        return false;
      }
    } else if (!units[i].image.Open(folder_ / UnitFileName(i), bytes, error)) {
      return false;
    }
    units[i].kind = luns[i].Kind();
  }
  // units_ is replaced only after every unit succeeded.
  units_ = std::move(units);
  return true;
}

void UnitStore::SetKey(const std::array<uint8_t, 32>& dek) {
  for (size_t i = 0; i < key_.size(); ++i) {
    uint64_t w = 0;
    // Packs dek big-endian into four words: dek[0..7] form key_[0] with dek[0] as its top byte.
    for (size_t b = 0; b < 8; ++b) w = w << 8 | dek[i * 8 + b];
    key_[i] = w;
  }
}

uint64_t UnitStore::UnitBytes(uint8_t lun) const {
  return lun < units_.size() ? units_[lun].image.Size() : 0;
}

std::filesystem::path UnitStore::ImagePath(uint8_t lun) const {
  return lun < units_.size() ? units_[lun].image.Path() : std::filesystem::path();
}

void UnitStore::Scramble(uint64_t sector, uint8_t* data) const {
  // base depends on the sector number and key words 0 and 1; each 8-byte word w then XORs with a
  // value from base, w and key words 2 and 3, low byte first, so calling it again undoes it.
  const uint64_t base = Mix(key_[0] ^ Mix(sector ^ key_[1]));
  for (size_t w = 0; w < kSectorSize / 8; ++w) {
    const uint64_t k = Mix(base ^ Mix(key_[2] + w) ^ key_[3]);
    for (size_t b = 0; b < 8; ++b) data[w * 8 + b] ^= static_cast<uint8_t>(k >> (8 * b));
  }
}

// Calls step(sector index, offset in the sector, byte count, bytes done) for each sector that
// [offset, offset + length) touches; stops at the first step that fails.
template <typename Step>
bool EachSector(uint64_t offset, size_t length, Step step) {
  size_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    // With 512-byte sectors, offset 1000 and length 100 give sector 1 at head 488 for 24 bytes,
    // then sector 2 at head 0 for 76 bytes.
    const size_t head = static_cast<size_t>(at % kSectorSize);
    const size_t n = std::min(length - done, kSectorSize - head);
    if (!step(at / kSectorSize, head, n, done)) return false;
    done += n;
  }
  return true;
}

bool UnitStore::ReadSecure(Unit& unit, uint64_t offset, uint8_t* out, size_t length) {
  uint8_t sector[kSectorSize];
  return EachSector(offset, length, [&](uint64_t index, size_t head, size_t n, size_t done) {
    if (!unit.image.ReadAt(index * kSectorSize, sector, kSectorSize)) return false;
    if (!AllZero(sector, kSectorSize)) Scramble(index, sector);
    std::memcpy(out + done, sector + head, n);
    return true;
  });
}

bool UnitStore::WriteSecure(Unit& unit, uint64_t offset, const uint8_t* in, size_t length) {
  uint8_t sector[kSectorSize];
  return EachSector(offset, length, [&](uint64_t index, size_t head, size_t n, size_t done) {
    // A partial sector is read and unscrambled first so the bytes outside the written range keep
    // their contents; a whole sector needs no read.
    if (n != kSectorSize && !ReadSecure(unit, index * kSectorSize, sector, kSectorSize)) return false;
    std::memcpy(sector + head, in + done, n);
    if (!AllZero(sector, kSectorSize)) Scramble(index, sector);
    return unit.image.WriteAt(index * kSectorSize, sector, kSectorSize);
  });
}

bool UnitStore::Read(uint8_t lun, uint64_t offset, uint8_t* out, size_t length) {
  if (lun >= units_.size()) return false;
  Unit& unit = units_[lun];
  // Written so offset + length cannot overflow: offset is checked first, then length against what
  // remains.
  if (offset > unit.image.Size() || length > unit.image.Size() - offset) return false;
  if (unit.kind == kUnitSecure) return ReadSecure(unit, offset, out, length);
  return unit.image.ReadAt(offset, out, length);
}

bool UnitStore::Write(uint8_t lun, uint64_t offset, const uint8_t* in, size_t length) {
  if (lun >= units_.size()) return false;
  Unit& unit = units_[lun];
  if (offset > unit.image.Size() || length > unit.image.Size() - offset) return false;
  if (unit.kind == kUnitSecure) return WriteSecure(unit, offset, in, length);
  return unit.image.WriteAt(offset, in, length);
}

bool UnitStore::AreaFile(uint8_t area, ImageFile*& file) {
  // Area files open lazily at kDataAreaBytes; an open failure returns false and its error text is
  // dropped.
  if (areas_.size() <= area) areas_.resize(static_cast<size_t>(area) + 1);
  if (!areas_[area].IsOpen()) {
    std::string error;
    if (!areas_[area].Open(folder_ / ("area" + std::to_string(area) + ".img"), kDataAreaBytes, error))
      return false;
  }
  file = &areas_[area];
  return true;
}

bool UnitStore::ReadArea(uint8_t area, uint32_t address, uint8_t* out) {
  ImageFile* file = nullptr;
  return AreaFile(area, file) && file->ReadAt(address, out, kSectorSize);
}

bool UnitStore::WriteArea(uint8_t area, uint32_t address, const uint8_t* in) {
  ImageFile* file = nullptr;
  return AreaFile(area, file) && file->WriteAt(address, in, kSectorSize);
}

}  // namespace emu
