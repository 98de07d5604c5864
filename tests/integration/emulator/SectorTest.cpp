// Sector commands on each unit, the raw transfer, the virtual CD area, the data areas and the
// capacity, driven through the Emu platform backend.
#include <sys/stat.h>

#include "HostSide.h"

namespace hostside {
namespace {

// SectorTest builds sector command blocks by hand. Blocks covers 10-byte reads and writes, and Raw
// covers the 12-byte transfer across the units.
class SectorTest : public EmulatorTest {
 protected:
  // READ(10)/WRITE(10) and E8/EA in the bridge's addressing.
  Reply Blocks(plat::Device& d, uint8_t op, uint8_t lunByte, uint32_t lba, uint16_t count, Bytes data = {},
               uint32_t inLength = 0) {
    // Byte 1 is the unit byte, bytes 2-5 the big-endian LBA, byte 6 the tag value, and bytes 7-8
    // the big-endian count. For example, LBA 1000 = 0x3E8 encodes as 0, 0, 0x03, 0xE8.
    const uint8_t cdb[10] = {op, lunByte, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                             static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0x4F,
                             static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0};
    // 0x2A and 0xEA send data out. Every other opcode is treated as a read.
    const bool write = op == 0x2A || op == 0xEA;
    return Send(d, cdb, 10, write ? plat::kDataOut : plat::kDataIn, std::move(data), inLength);
  }
  static Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // Byte i is (seed + 13*i) mod 256, so buffers made with different seeds differ.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
  }
  Reply Raw(plat::Device& d, bool write, uint32_t sector, uint32_t count, Bytes data = {}) {
    // The sector goes in bytes 3-5 and the count in bytes 6-8, both as 24-bit big-endian values.
    // For a write, Send takes the length from data.size() and ignores count * 512.
    const uint8_t cdb[12] = {static_cast<uint8_t>(write ? 0x3B : 0x3C), 0x10, 0x27,
                             static_cast<uint8_t>(sector >> 16), static_cast<uint8_t>(sector >> 8),
                             static_cast<uint8_t>(sector), static_cast<uint8_t>(count >> 16),
                             static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 0x49, 0x4F};
    return Send(d, cdb, 12, write ? plat::kDataOut : plat::kDataIn, std::move(data), count * 512);
  }
};

TEST_F(SectorTest, CdRomUnitMovesWholeBlocksOf2048Bytes) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  const Bytes image = Pattern(2 * 2048, 3);
  // The CD-ROM unit counts in 2048-byte blocks, so LBA 3 with a count of 2 covers bytes 6144-10239
  // of the unit.
  ASSERT_TRUE(Blocks(*cd, 0x2A, 0, 3, 2, image).Good());
  EXPECT_EQ(Blocks(*cd, 0x28, 0, 3, 2, {}, 4096).data, image);
  EXPECT_EQ(Blocks(*cd, 0xE8, 0, 3, 2, {}, 4096).data, image);
  // A transfer sized in 512-byte sectors does not fit two blocks.
  EXPECT_EQ(Blocks(*cd, 0x28, 0, 3, 2, {}, 1024).Sense(), 0x051A00u);
  // 32 blocks are the most one command carries.
  EXPECT_TRUE(Blocks(*cd, 0x28, 0, 0, 32, {}, 65536).Good());
  // 33 blocks are refused with 0x052400 even when the data-in length of 33 * 2048 matches.
  EXPECT_EQ(Blocks(*cd, 0x28, 0, 0, 33, {}, 33 * 2048).Sense(), 0x052400u);

  // The volume handle reads the same bytes and cannot write the CD-ROM unit.
  Bytes bytes(4096);
  uint32_t done = 0;
  // Byte offset 3 * 2048 = 6144 is the start of block 3, so the handle must read the same bytes as
  // the block commands.
  ASSERT_EQ(cd->SetPosition(3 * 2048), 0u);
  ASSERT_EQ(cd->Read(bytes.data(), 4096, done), 0u);
  EXPECT_EQ(bytes, image);
  // Write on the CD-ROM handle returns 19 rather than 0.
  EXPECT_EQ(cd->Write(bytes.data(), 512, done), 19u);

  // Opcode 0x25 returns 8 bytes: the last block address and the block length, both big-endian.
  const uint8_t capacity[12] = {0x25};
  Reply cap = Send(*cd, capacity, 12, plat::kDataIn, {}, 8);
  ASSERT_TRUE(cap.Good());
  // luns[0].sectors counts 512-byte sectors, four to a 2048-byte block. For example, 400 sectors
  // make 100 blocks, and the last address reported is 99.
  const uint32_t blocks = disk_->State().luns[0].sectors / 4;
  EXPECT_EQ(Be32(cap.data.data()), blocks - 1);
  EXPECT_EQ(Be32(cap.data.data() + 4), 2048u);
}

TEST_F(SectorTest, PublicUnitReadsWhatWasWrittenByEitherPath) {
  auto pub = OpenUnit(emu::kUnitPublic);
  const Bytes data = Pattern(128 * 512, 9);
  // The public unit (unit byte 1) counts in 512-byte sectors. 128 sectors is 64 KiB, the most one
  // command may carry, and 129 is refused just below.
  ASSERT_TRUE(Blocks(*pub, 0xEA, 1, 1000, 128, data).Good());
  EXPECT_EQ(Blocks(*pub, 0x28, 1, 1000, 128, {}, 128 * 512).data, data);
  EXPECT_EQ(Blocks(*pub, 0x28, 1, 1000, 129, {}, 129 * 512).Sense(), 0x052400u);

  Bytes bytes(700);
  uint32_t done = 0;
  // The handle is positioned at byte 1000 * 512 + 100 = 512100. It reads 700 bytes that start and
  // end inside sectors.
  ASSERT_EQ(pub->SetPosition(1000 * 512 + 100), 0u);
  ASSERT_EQ(pub->Read(bytes.data(), 700, done), 0u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + 100));
  ASSERT_EQ(pub->SetPosition(5 * 512), 0u);
  ASSERT_EQ(pub->Write(data.data(), 512, done), 0u);
  // The sector written through the handle at 5 * 512 must read back through READ(10) at LBA 5.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, Blocks(*pub, 0x28, 1, 5, 1, {}, 512).data.begin()));

  const uint32_t sectors = disk_->State().luns[1].sectors;
  // The last sector alone is in range. Two sectors from there run past the end and give 0x052100.
  EXPECT_TRUE(Blocks(*pub, 0x28, 1, sectors - 1, 1, {}, 512).Good());
  EXPECT_EQ(Blocks(*pub, 0x28, 1, sectors - 1, 2, {}, 1024).Sense(), 0x052100u);
}

TEST_F(SectorTest, UnitRulesFollowTheLunRecord) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  struct Case {
    const char* what;
    uint8_t lunByte;
    uint32_t sense;
  };
  // Unit byte 2 is the closed secure unit, and 5 is no unit. 0x11 adds bit 4, the addressing flag,
  // to unit 1, and 0x21 sets bit 5 of the same byte.
  const Case cases[] = {{"secure unit while closed", 2, 0x077471},
                        {"no such unit", 5, 0x052400},
                        {"addressing flag on a unit without attribute bit 8", 0x11, 0x052400},
                        {"reserved bits of byte 1", 0x21, 0x052400}};
  for (const auto& c : cases) EXPECT_EQ(Blocks(*cd, 0x28, c.lunByte, 0, 1, {}, 512).Sense(), c.sense) << c.what;

  std::string error;
  // Update changes the emulator's state in place. On failure it returns false and fills error,
  // which is printed.
  ASSERT_TRUE(disk_->Update([](emu::DiskState& s) { s.luns[1].attribute |= emu::kAttrAltAddressing | emu::kAttrWriteProtect; },
                            error))
      << error;
  EXPECT_EQ(Blocks(*cd, 0x28, 1, 0, 1, {}, 512).Sense(), 0x052400u) << "bit 8 set: the flag is required";
  // Once the public unit has the addressing attribute, unit byte 0x11 is the accepted form.
  EXPECT_TRUE(Blocks(*cd, 0x28, 0x11, 0, 1, {}, 512).Good());
  EXPECT_EQ(Blocks(*cd, 0x2A, 0x11, 0, 1, Bytes(512)).Sense(), 0x072700u) << "bit 9: write-protected";
}

TEST_F(SectorTest, RawTransferSpansTheUnitsLaidEndToEnd) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  // The raw transfer addresses the units laid end to end in 512-byte sectors, with the CD-ROM unit
  // first.
  const uint32_t cdSectors = disk_->State().luns[0].sectors;
  const Bytes data = Pattern(4 * 512, 21);
  // Two sectors at the end of the CD-ROM unit and two at the start of the public unit.
  ASSERT_TRUE(Raw(*cd, true, cdSectors - 2, 4, data).Good());
  Reply back = Raw(*cd, false, cdSectors - 2, 4);
  ASSERT_TRUE(back.Good());
  EXPECT_EQ(back.data, data);
  Reply pub = Blocks(*cd, 0x28, 1, 0, 2, {}, 1024);
  // Public sectors 0-1 must hold bytes 1024-2047 of the pattern.
  EXPECT_TRUE(std::equal(pub.data.begin(), pub.data.end(), data.begin() + 1024));
  // When cdSectors is a multiple of four, its last two sectors are the second half of CD block
  // cdSectors/4 - 1. That half must hold the first 1024 pattern bytes.
  Reply cdTail = Blocks(*cd, 0x28, 0, cdSectors / 4 - 1, 1, {}, 2048);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1024, cdTail.data.begin() + 1024));
  // The closed secure unit is not reachable this way either.
  const auto& luns = disk_->State().luns;
  // luns[2].start is the secure unit's first raw sector. Reaching it while the unit is closed
  // gives 0x077471.
  EXPECT_EQ(Raw(*cd, false, luns[2].start, 1).Sense(), 0x077471u);
}

TEST_F(SectorTest, VirtualCdAreaIsTheCdRomUnitAndDataAreasAreSeparate) {
  auto cd = OpenUnit(emu::kUnitCdRom);
  const Bytes sector = Pattern(512, 77);
  auto vcd = [&](bool write, uint32_t address, Bytes data = {}) {
    // Byte 2 = 1 selects the virtual CD area. Bytes 3-5 hold a 24-bit byte address, and bytes 6-8
    // the length 0x000200 = 512. Byte 10 is 0x09 to write or 0x0A to read, and byte 11 is the tag.
    const uint8_t cdb[16] = {static_cast<uint8_t>(write ? 0x3B : 0x3C), 0x10, 0x01,
                             static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address), 0, 0x02, 0, 0,
                             static_cast<uint8_t>(write ? 0x09 : 0x0A), 0x4F};
    return Send(*cd, cdb, 16, write ? plat::kDataOut : plat::kDataIn, std::move(data), 512);
  };
  auto area = [&](bool write, uint8_t zz, uint32_t address, Bytes data = {}) {
    // Byte 2 is the data area number. Byte 9 is 0xE0, and byte 10 is 0x04 to write or 0x05 to
    // read. The address and length use the same layout as for the virtual CD.
    const uint8_t cdb[16] = {static_cast<uint8_t>(write ? 0x3B : 0x3C), 0x10, zz,
                             static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address), 0, 0x02, 0, 0xE0,
                             static_cast<uint8_t>(write ? 0x04 : 0x05), 0x4F};
    return Send(*cd, cdb, 16, write ? plat::kDataOut : plat::kDataIn, std::move(data), 512);
  };
  // Byte address 0x0A00 = 2560 = 2048 + 512, so the sector lands at offset 0x200 of CD-ROM block
  // 1.
  ASSERT_TRUE(vcd(true, 0x0A00, sector).Good());
  EXPECT_EQ(vcd(false, 0x0A00).data, sector);
  Reply block1 = Blocks(*cd, 0x28, 0, 1, 1, {}, 2048);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), block1.data.begin() + 0x200));
  EXPECT_EQ(vcd(true, 0x0A01, sector).Sense(), 0x052400u) << "byte addresses are sector-aligned";

  ASSERT_TRUE(area(true, 1, 0x10000, sector).Good());
  EXPECT_EQ(area(false, 1, 0x10000).data, sector);
  // Area 1 holds the written sector, but area 0 at the same address still reads as zeros.
  EXPECT_EQ(area(false, 0, 0x10000).data, Bytes(512, 0)) << "areas do not share sectors";
  // The area numbers valid here run from 0 to dataAreas - 1, so dataAreas itself is refused.
  EXPECT_EQ(area(false, disk_->State().dataAreas, 0).Sense(), 0x052400u);
}

TEST_F(SectorTest, UnitsAreBackedBySparseFiles) {
  auto pub = OpenUnit(emu::kUnitPublic);
  // Only one sector is written, at 4096 * 512 = 2 MiB into the public unit.
  ASSERT_TRUE(Blocks(*pub, 0x2A, 1, 4096, 1, Pattern(512, 1)).Good());
  for (const auto& u : host_->Units()) {
    struct stat st {};
    ASSERT_EQ(::stat(u.backingFile.c_str(), &st), 0) << u.backingFile;
    // Each backing file has the full size of its unit.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), u.bytes);
    // st_blocks is multiplied by 512, and the disk space actually in use must stay under 1 MiB.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "allocated only where written";
  }
}

}  // namespace
}  // namespace hostside
