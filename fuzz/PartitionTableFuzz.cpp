// Feeds arbitrary disk contents to the partition-table reader and the boot-sector probe of the drive
// format, which read what a disk holds before it is formatted.
//
// The first 8 input bytes give the disk's size in bytes (little-endian, at most 4 PiB); of the first
// byte, the top bit says whether reads beyond the input fail (set) or see zeros (clear), and the
// next bit has the harness seal a GUID header at byte 512 with correct check values, so that the
// entry array behind it is reached. The rest is the disk from byte 0.
// A partition the reader reports must lie inside the disk, and the probe names only what it may.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DiskFormat/PartitionTable.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr uint64_t kMaxDisk = 1ull << 52;

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Gives the header at byte 512 the check value of the entry array (as far as the image holds it)
// and its own.
void Seal(std::vector<uint8_t>& image) {
  if (image.size() < 1024) return;
  uint8_t* header = image.data() + 512;
  uint64_t arrayAt = 0;
  std::memcpy(&arrayAt, header + 72, 8);
  const uint64_t arrayBytes = uint64_t{Get32(header + 80)} * Get32(header + 84);
  if (arrayAt < image.size() / 512 && arrayBytes <= image.size() - arrayAt * 512) {
    Put32(header + 88, plat::diskformat::Crc32(image.data() + arrayAt * 512, arrayBytes));
  }
  const uint32_t headerBytes = Get32(header + 12);
  if (headerBytes <= 512) {
    Put32(header + 16, 0);
    Put32(header + 16, plat::diskformat::Crc32(header, headerBytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t diskBytes = 0;
  std::memcpy(&diskBytes, data, 8);
  const bool failBeyond = (data[0] & 0x80) != 0;
  diskBytes %= kMaxDisk;
  std::vector<uint8_t> image(data + 8, data + size);
  if ((data[0] & 0x40) != 0) Seal(image);
  const uint8_t* disk = image.data();
  const size_t have = image.size();

  const auto read = [&](uint64_t offset, void* buffer, uint32_t length) {
    Check(offset <= diskBytes && length <= diskBytes - offset);  // never past the disk's end
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t at = offset + i;
      if (at < have) {
        out[i] = disk[at];
      } else if (failBeyond) {
        return false;
      } else {
        out[i] = 0;
      }
    }
    return true;
  };
  plat::diskformat::FoundPartition found;
  if (plat::diskformat::FindFirstPartition(read, diskBytes, found) && found.table) {
    Check(found.offset <= diskBytes && found.length <= diskBytes - found.offset);
  }

  const std::string name = plat::diskformat::FileSystemOfBootSector(disk, have);
  Check(name.empty() || name == "NTFS" || name == "FAT32" || name == "FAT" || name == "exFAT");
  return 0;
}
