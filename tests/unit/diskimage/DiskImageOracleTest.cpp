// Disks laid from the builder's pieces, judged by fsck.fat, mdir and sfdisk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../filesystem/FatOracle.h"
#include "Format/DiskImage.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace fatoracle;

struct Row {
  const char* name;
  uint32_t diskType, kind, sectors;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DiskImageOracle : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (RunTool("command -v fsck.fat && command -v mdir && command -v sfdisk").exitCode != 0)
      GTEST_SKIP() << "dosfstools, mtools and fdisk are needed";
  }
  testsupport::TempDir dir;
};

// Writes every piece, in order, onto a zeroed disk, and the volume's own pieces onto a file of the
// volume alone (for fsck.fat, which takes no offset).
TEST_P(DiskImageOracle, LaidOutDiskPassesTheTools) {
  const Row& r = GetParam();
  FSCDiskImage builder;
  LOGIC_DISK_INFO_T info;
  ASSERT_TRUE(builder.CreateDiskImage(r.diskType, r.kind, r.sectors, 0, 0, info, "ZARNETDISK"));
  const uint64_t start = uint64_t{info.BootSectorLba} * 512;
  const fs::path disk = dir / "disk.img", volume = dir / "volume.img";
  MakeSparse(disk, uint64_t{r.sectors} * 512);
  MakeSparse(volume, uint64_t{r.sectors} * 512 - start);
  for (uint32_t piece = 0; piece < info.PieceCount; ++piece) {
    std::vector<uint8_t> buffer(1536);
    uint32_t offset = 0, length = 0;
    ASSERT_TRUE(FSCDiskImage::GetFSImageData(info, piece, offset, length, buffer.data()));
    WriteAt(disk, offset, buffer.data(), length);
    if (offset >= start) WriteAt(volume, offset - start, buffer.data(), length);
  }

  const ToolResult fsck = CheckVolume(volume);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  const ToolResult mdir = ListRoot(disk, start);
  EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
  EXPECT_NE(mdir.output.find("Volume in drive : is ZARNETDISK"), std::string::npos) << mdir.output;
  if (info.DiskType != kDiskNoTable) {
    const std::string length = std::to_string(r.sectors - info.BootSectorLba);
    const std::string entry = "start=" + std::string(12 - std::to_string(info.BootSectorLba).size(), ' ') +
                              std::to_string(info.BootSectorLba) + ", size=" + std::string(12 - length.size(), ' ') +
                              length + ", type=" + (info.FsKind == kFsFat32 ? "b" : "6") + ", bootable";
    const ToolResult dump = DumpTable(disk);
    EXPECT_NE(dump.output.find(entry), std::string::npos) << entry << "\n" << dump.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DiskImageOracle,
                         ::testing::Values(Row{"Fat12Limit", 1, kFsFat16, 0xFFFF},
                                           Row{"Fat12WithAGrownFat", 0, kFsFat16, 10915},
                                           Row{"Fat16From32", 1, kFsFat16, 0x10000},
                                           Row{"Fat16Of131000From63", 2, kFsFat16, 131000},
                                           Row{"Fat16Limit", 1, kFsFat16, 0x400000},
                                           Row{"Fat16WithoutTableBelowTheLimit", 0, kFsFat16, 4194160},
                                           Row{"Fat32AboveTheLimit", 1, kFsFat16, 0x400001},
                                           Row{"Fat32Of0x3A38600", 2, kFsFat32, 0x3A38600}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
