// Volumes made by the generators and by the in-place format, judged by fsck.fat, mdir and sfdisk.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "FatOracle.h"
#include "FileSystem/FileSystem.h"
#include "Linux/LinuxBackend.h"
#include "Platform.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace fatoracle;

class FatOracle : public ::testing::Test {
 protected:
  // A skip in SetUp stops the test body, but TearDown still runs and resets the backend.
  void SetUp() override {
    if (RunTool("command -v fsck.fat && command -v mdir && command -v sfdisk").exitCode != 0)
      GTEST_SKIP() << "dosfstools, mtools and fdisk are needed";
    // The operating system's own backend, whatever an earlier test installed.
    plat::Install(std::make_shared<plat::linuxsys::LinuxBackend>());
  }
  // Clearing the backend keeps the next test from inheriting this one.
  void TearDown() override { plat::Install(nullptr); }
  testsupport::TempDir dir;
};

// The layout the device-level format writes: MBR at 0, boot sector and FSInfo at 128/129 and
// their copies at 134/135, the FATs after the reserved area. The partition's sectors also go to
// a file of their own, for fsck.fat.
template <typename Boot>
void LayDisk(const fs::path& disk, const fs::path& volume, unsigned total, const Boot& boot, const FAT_FSINFO& info,
             const FAT_1STSEC_INFO& fat, const MBRINFO& mbr, uint32_t fatSize) {
  // Sizes are in 512-byte sectors. The volume file is the partition alone, so it is 128 sectors
  // shorter than the disk.
  MakeSparse(disk, uint64_t{total} * 512);
  MakeSparse(volume, uint64_t{total - 128} * 512);
  WriteAt(disk, 0, &mbr, 512);
  // Only the first sector of each FAT is written: FAT 1 at the reserved count and FAT 2 one FAT
  // size later. Sectors 6 and 7 hold the copies of the boot sector and FSInfo.
  const uint32_t reserved = boot.BPB_RsvdSecCnt;
  const struct {
    uint32_t sector;
    const void* data;
  } pieces[] = {{0, &boot}, {1, &info}, {6, &boot}, {7, &info}, {reserved, &fat}, {reserved + fatSize, &fat}};
  for (const auto& p : pieces) {
    // Each piece lands twice: on the disk shifted by the 128-sector partition start, and in the
    // volume at its own sector. For example, the boot copy at sector 6 goes to disk sector 134.
    WriteAt(disk, (128ull + p.sector) * 512, p.data, 512);
    WriteAt(volume, uint64_t{p.sector} * 512, p.data, 512);
  }
}

TEST_F(FatOracle, GeneratedFat16DisksPassTheTools) {
  // 2097152 sectors is 1 GiB and 0x400000 is 2 GiB, both formatted as FAT16.
  for (unsigned total : {2097152u, 0x400000u}) {
    tagFAT_BOOTSECTOR16 boot;
    FAT_FSINFO info;
    FAT_1STSEC_INFO fat;
    MBRINFO mbr;
    ASSERT_EQ(CFileSystem::CreateFAT16BootSec(total, &boot, &info, &fat, &mbr), 0u);
    LayDisk(dir / "disk16.img", dir / "vol16.img", total, boot, info, fat, mbr, boot.BPB_FATSz16);
    const ToolResult fsck = CheckVolume(dir / "vol16.img");
    EXPECT_EQ(fsck.exitCode, 0) << total << "\n" << fsck.output;
    const ToolResult dump = DumpTable(dir / "disk16.img");
    // sfdisk pads the size field to 12 characters. For example, total 2097152 gives size 2097024,
    // with seven digits after five spaces. Type 6 marks FAT16.
    EXPECT_NE(dump.output.find("start=         128, size=" + std::string(12 - std::to_string(total - 128).size(), ' ') +
                               std::to_string(total - 128) + ", type=6"),
              std::string::npos)
        << dump.output;
    // mdir reads the partition at byte 128 * 512 = 65536 of the whole disk.
    const ToolResult mdir = ListRoot(dir / "disk16.img", 128 * 512);
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
  }
}

TEST_F(FatOracle, GeneratedFat32DiskPassesTheTools) {
  // 0x1000000 sectors is 8 GiB, so the partition is 16777088 sectors, type b for FAT32.
  const unsigned total = 0x1000000;
  tagFAT_BOOTSECTOR32 boot;
  FAT_FSINFO info;
  FAT_1STSEC_INFO fat;
  MBRINFO mbr;
  ASSERT_EQ(CFileSystem::CreateFAT32BootSec(total, &boot, &info, &fat, &mbr), 0u);
  LayDisk(dir / "disk32.img", dir / "vol32.img", total, boot, info, fat, mbr, boot.BPB_FATSz32);
  const ToolResult fsck = CheckVolume(dir / "vol32.img");
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  // The total cluster count that fsck reports has to match the generated layout.
  EXPECT_NE(fsck.output.find("/262045 clusters"), std::string::npos) << fsck.output;
  EXPECT_NE(DumpTable(dir / "disk32.img").output.find("start=         128, size=    16777088, type=b"),
            std::string::npos);
  EXPECT_EQ(ListRoot(dir / "disk32.img", 128 * 512).exitCode, 0);
}

TEST_F(FatOracle, FormattedFilePassesFsckAndShowsItsLabel) {
  const fs::path image = dir / "volume.img";
  // A 3 GiB sparse file is formatted with default parameters and the label ZARNET.
  MakeSparse(image, 3ull << 30);
  ASSERT_TRUE(CFileSystem::Format_VolumeAt(image.c_str(), "ZARNET", nullptr));
  const ToolResult fsck = CheckVolume(image);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  const ToolResult mdir = ListRoot(image, 0);
  EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
  EXPECT_NE(mdir.output.find("Volume in drive : is ZARNET"), std::string::npos) << mdir.output;

  // Small clusters on a small volume; no label.
  MakeSparse(image, 600ull << 20);
  // With no label given, mdir must report the volume as unlabelled.
  const Format_Params params{8};
  ASSERT_TRUE(CFileSystem::Format_VolumeAt(image.c_str(), nullptr, &params));
  // fsck runs a second time only to print its output when the first run fails.
  EXPECT_EQ(CheckVolume(image).exitCode, 0) << CheckVolume(image).output;
  EXPECT_NE(ListRoot(image, 0).output.find("has no label"), std::string::npos);
}

TEST_F(FatOracle, AFileHeldByAnotherProgramIsNotFormatted) {
  const fs::path image = dir / "busy.img";
  MakeSparse(image, 3ull << 30);
  const int other = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A separate descriptor holds an exclusive flock, as another program would.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_FALSE(CFileSystem::Format_VolumeAt(image.c_str(), nullptr, nullptr));
  ::close(other);
  char first[512] = {};
  std::ifstream(image, std::ios::binary).read(first, sizeof first);
  // Byte 510 is where a written boot sector carries its signature, so a zero there shows nothing
  // was written.
  EXPECT_EQ(first[510], 0) << "nothing was written";
  EXPECT_TRUE(CFileSystem::Format_VolumeAt(image.c_str(), nullptr, nullptr)) << "the lock went with the other program";
}

// A partition of a real block device: the partition's start becomes the hidden sectors and its
// table entry gets type 0x0C.
TEST_F(FatOracle, FormatsAPartitionOfALoopDevice) {
  // Attaching a loop device and its partitions needs root.
  if (::geteuid() != 0 || RunTool("command -v losetup").exitCode != 0) GTEST_SKIP() << "needs root and losetup";
  const fs::path image = dir / "disk.img";
  MakeSparse(image, 200ull << 20);
  // Makes one partition starting at sector 2048, with type 83 until the format changes it.
  ASSERT_EQ(RunTool("echo 'start=2048, type=83' | sfdisk --quiet " + Quoted(image)).exitCode, 0);
  ToolResult attach = RunTool("losetup --find --show --partscan " + Quoted(image));
  if (attach.exitCode != 0) GTEST_SKIP() << "no loop device: " << attach.output;
  const std::string loop = attach.output.substr(0, attach.output.find('\n'));
  // The destructor detaches the loop device even when an ASSERT returns early.
  struct Detach {
    std::string node;
    ~Detach() { RunTool("losetup --detach " + node); }
  } detach{loop};
  const std::string partition = loop + "p1";
  // Waits up to 50 × 100 ms for the partition node, asking partx to add it after the tenth try.
  for (int i = 0; i < 50 && !fs::exists(partition); ++i) {
    if (i == 10) RunTool("partx --add " + loop);  // the scan at attach time does not always run
    ::usleep(100000);
  }
  ASSERT_TRUE(fs::exists(partition));

  const Format_Params params{2};
  ASSERT_TRUE(CFileSystem::Format_VolumeAt(partition.c_str(), "LOOPVOL", &params));
  const ToolResult fsck = CheckVolume(partition);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  // 200 MiB is 409600 sectors; minus the start at 2048 that leaves 407552. The type is rewritten
  // to c.
  EXPECT_NE(DumpTable(image).output.find("start=        2048, size=      407552, type=c"), std::string::npos)
      << DumpTable(image).output;
  uint8_t boot[512] = {};
  std::ifstream(partition, std::ios::binary).read(reinterpret_cast<char*>(boot), sizeof boot);
  // Bytes 28-29 are the low half of the little-endian hidden-sectors field, which must equal the
  // partition start, 2048.
  EXPECT_EQ(boot[28] | boot[29] << 8, 2048) << "hidden sectors";

  // Held open exclusively by another program, the partition is refused.
  const int holder = ::open(partition.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The descriptor opened with O_EXCL holds the block device exclusively, so the format is
  // refused.
  EXPECT_FALSE(CFileSystem::Format_VolumeAt(partition.c_str(), nullptr, &params));
  ::close(holder);
}

}  // namespace
