// The medium of one disk: a sparse image file per unit and per data area.
//
// The secure unit's sectors are stored scrambled under the disk's data-encryption key, so a new
// key leaves its earlier contents unreadable. A sector the host never wrote (a hole of the sparse
// file) and a sector the host filled with zeros are both stored as zeros and read back as zeros
// under any key: the scrambling does not hide which sectors are all zero.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DiskState.h"
#include "ImageFile.h"

namespace emu {

constexpr uint32_t kDataAreaBytes = 16u << 20;  // the 24-bit byte address space of a data area

class UnitStore {
 public:
  // Opens (or creates) the images in `folder` for the units of `luns`.
  bool Open(const std::filesystem::path& folder, const std::vector<LunEntry>& luns,
            const std::array<uint8_t, 32>& dek, std::string& error);
  // Resizes and re-kinds the images after a new unit table; contents stay with their LUN number.
  bool ApplyLayout(const std::vector<LunEntry>& luns, std::string& error);
  void SetKey(const std::array<uint8_t, 32>& dek);

  size_t Count() const { return units_.size(); }
  uint64_t UnitBytes(uint8_t lun) const;
  std::filesystem::path ImagePath(uint8_t lun) const;

  // Byte ranges inside a unit; false when the range leaves the unit or the file fails.
  bool Read(uint8_t lun, uint64_t offset, uint8_t* out, size_t length);
  bool Write(uint8_t lun, uint64_t offset, const uint8_t* in, size_t length);

  // One 512-byte sector of data area `area` at byte address `address` (a multiple of 512).
  bool ReadArea(uint8_t area, uint32_t address, uint8_t* out);
  bool WriteArea(uint8_t area, uint32_t address, const uint8_t* in);

 private:
  struct Unit {
    ImageFile image;
    uint8_t kind = 0;
  };
  bool AreaFile(uint8_t area, ImageFile*& file);
  void Scramble(uint64_t sector, uint8_t* data) const;
  bool ReadSecure(Unit& unit, uint64_t offset, uint8_t* out, size_t length);
  bool WriteSecure(Unit& unit, uint64_t offset, const uint8_t* in, size_t length);

  std::filesystem::path folder_;
  std::vector<Unit> units_;
  std::vector<ImageFile> areas_;
  std::array<uint64_t, 4> key_{};
};

}  // namespace emu
