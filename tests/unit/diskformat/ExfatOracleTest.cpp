// Volumes written by the exFAT writer onto sparse images, judged by exfatprogs and blkid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "DiskFormat/ExfatWriter.h"
#include "TempDir.h"
#include "../filesystem/FatOracle.h"

namespace df = plat::diskformat;
namespace ex = plat::diskformat::exfat;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Writes a volume at `diskOffset` bytes of a sparse image of `diskBytes`.
df::Failure WriteVolume(const std::filesystem::path& image, uint64_t diskBytes, uint64_t diskOffset,
                        const ex::Options& options) {
  // The image is sparse at the full disk size, so even the 33 GiB case costs only the bytes
  // written.
  fatoracle::MakeSparse(image, diskBytes);
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return {"open", 1};
  const df::Failure f = ex::Write(options, [&](uint64_t at, const uint8_t* data, uint32_t n) -> df::Failure {
    // Any write reaching past volumeBytes fails the run, which shows the writer stays inside the
    // volume it was given.
    if (at + n > options.volumeBytes) return {"past the volume", 1};
    // Writer offsets are relative to the volume, and adding diskOffset places them inside the
    // larger disk; a short pwrite also counts as a failure.
    if (::pwrite(fd, data, n, static_cast<off_t>(diskOffset + at)) != static_cast<ssize_t>(n)) return {"pwrite", 1};
    return {};
  });
  ::close(fd);
  return f;
}

// Returns the text after a label in a tool dump, from its first non-blank character to the end of
// the line, or empty when the label is absent; for "Cluster size:   4096\n" it gives "4096".
std::string Field(const std::string& dump, const std::string& name) {
  const size_t at = dump.find(name);
  if (at == std::string::npos) return {};
  const size_t start = dump.find_first_not_of(" \t", at + name.size());
  return dump.substr(start, dump.find('\n', start) - start);
}

class ExfatOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped rather than failed when the tools are missing, because these tools are
    // its only judge.
    if (fatoracle::RunTool("command -v fsck.exfat && command -v dump.exfat && command -v blkid").exitCode != 0) {
      GTEST_SKIP() << "exfatprogs and blkid are needed";
    }
  }
  testsupport::TempDir dir;
};

TEST_F(ExfatOracle, FreshVolumesOfManySizesCheckClean) {
  struct Case {
    const char* name;
    uint64_t bytes;
    uint32_t clusterBytes;
  };
  // 1 MiB is the smallest accepted size, "odd size" ends in a partial sector, a cluster size of 0
  // asks for the default, and 512 gives one-sector clusters.
  const Case cases[] = {
      {"smallest usable", 1 * kMiB, 4096},
      {"64 MiB", 64 * kMiB, 4096},
      {"1 GiB", 1 * kGiB, 4096},
      {"33 GiB", 33 * kGiB, 4096},
      {"odd size", 100 * kMiB + 3 * 512 + 100, 4096},
      {"default cluster", 300 * kMiB, 0},
      {"one-sector clusters", 8 * kMiB, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ex::Options options;
    options.volumeBytes = c.bytes;
    options.clusterBytes = c.clusterBytes;
    options.label = u"Security";
    options.serialNumber = 0x1234ABCD;
    const auto image = dir / "volume.img";
    ASSERT_FALSE(WriteVolume(image, c.bytes, 0, options).Failed());
    // The -n flag checks without repairing, so the image is judged exactly as written.
    const auto fsck = fatoracle::RunTool("fsck.exfat -n " + fatoracle::Quoted(image));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    EXPECT_NE(fsck.output.find("clean"), std::string::npos) << fsck.output;
    const auto probe = fatoracle::RunTool("blkid -p " + fatoracle::Quoted(image));
    EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("LABEL=\"Security\""), std::string::npos) << probe.output;
    const auto dump = fatoracle::RunTool("dump.exfat " + fatoracle::Quoted(image));
    ex::Layout layout;
    // The plan is rebuilt from the same options to get the values the dump should show, including
    // the cluster size chosen for the default case.
    ASSERT_TRUE(ex::PlanLayout(options, layout));
    EXPECT_EQ(Field(dump.output, "Cluster size:"), std::to_string(layout.clusterBytes)) << dump.output;
    // dump.exfat prints the serial as lowercase hex.
    EXPECT_EQ(Field(dump.output, "Volume Serial:"), "0x1234abcd") << dump.output;
    // Only the bitmap, the up-case table and the root directory are taken.
    EXPECT_EQ(Field(dump.output, "Free Clusters:"), std::to_string(layout.clusterCount - layout.usedClusters))
        << dump.output;
    // Removing the image gives the next case a fresh sparse file.
    std::filesystem::remove(image);
  }
}

TEST_F(ExfatOracle, SameLayoutAsTheLinuxToolForTheResetsRequest) {
  for (const uint64_t bytes : {64 * kMiB, 1 * kGiB}) {
    SCOPED_TRACE(bytes);
    const auto reference = dir / "reference.img";
    fatoracle::MakeSparse(reference, bytes);
    // The reference is made by mkfs.exfat with the same 4096-byte clusters and the same label.
    ASSERT_EQ(fatoracle::RunTool("mkfs.exfat -c 4096 -L Security " + fatoracle::Quoted(reference)).exitCode, 0);
    const auto theirs = fatoracle::RunTool("dump.exfat " + fatoracle::Quoted(reference)).output;
    ex::Options options;
    options.volumeBytes = bytes;
    options.clusterBytes = 4096;
    options.label = u"Security";
    const auto image = dir / "volume.img";
    ASSERT_FALSE(WriteVolume(image, bytes, 0, options).Failed());
    const auto ours = fatoracle::RunTool("dump.exfat " + fatoracle::Quoted(image)).output;
    // The root directory's cluster may differ: our up-case table is shorter than the tool's.
    for (const char* field : {"Volume Length(sectors):", "FAT Offset(sector offset):", "Cluster Heap Offset (sector offset):",
                              "Cluster Count:", "Bitmap size:", "Bitmap start cluster:",
                              "Volume label:"}) {
      // A field that is missing from both dumps compares as two empty strings and passes.
      EXPECT_EQ(Field(ours, field), Field(theirs, field)) << field;
    }
  }
}

TEST_F(ExfatOracle, VolumeInsideADiskAtItsPartitionOffset) {
  // The layout the partition table gives a disk: the volume from byte 0x8000 to the end.
  const uint64_t diskBytes = 256 * kMiB;
  const uint64_t offset = 0x8000;
  ex::Options options;
  options.volumeBytes = diskBytes - offset;
  options.clusterBytes = 4096;
  options.label = u"Security";
  // partitionOffset is counted in 512-byte sectors: 0x8000 / 512 = 64.
  options.partitionOffset = offset / 512;
  const auto disk = dir / "disk.img";
  ASSERT_FALSE(WriteVolume(disk, diskBytes, offset, options).Failed());
  // The -O option makes blkid probe at the byte where the volume starts.
  const auto probe = fatoracle::RunTool("blkid -p -O " + std::to_string(offset) + " " + fatoracle::Quoted(disk));
  EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("LABEL=\"Security\""), std::string::npos) << probe.output;
  // The table and the cluster heap start on 1 MiB boundaries of the disk, not of the volume.
  ex::Layout layout;
  ASSERT_TRUE(ex::PlanLayout(options, layout));
  // 2048 sectors of 512 bytes make 1 MiB, and adding the 64-sector partition offset measures
  // alignment against the disk.
  EXPECT_EQ((offset / 512 + layout.fatOffset) % 2048, 0u);
  EXPECT_EQ((offset / 512 + layout.clusterHeapOffset) % 2048, 0u);
  const auto volume = dir / "volume.img";
  // skip=1 with bs=32768 drops exactly the 0x8000 bytes before the volume, so fsck sees the volume
  // alone.
  ASSERT_EQ(fatoracle::RunTool("dd status=none conv=sparse bs=32768 skip=1 if=" + fatoracle::Quoted(disk) +
                               " of=" + fatoracle::Quoted(volume)).exitCode, 0);
  const auto fsck = fatoracle::RunTool("fsck.exfat -n " + fatoracle::Quoted(volume));
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

}  // namespace
