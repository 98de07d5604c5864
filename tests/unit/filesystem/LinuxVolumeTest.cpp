// Which node is a drive letter's volume on Linux: the unit's first partition, or the unit itself.
#include <gtest/gtest.h>

#include <fstream>

#include "Storage/LinuxStorage.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

void Partition(const fs::path& sys, const std::string& disk, const std::string& name, int number) {
  const fs::path dir = sys / "class" / "block" / disk / name;
  fs::create_directories(dir);
  std::ofstream(dir / "partition") << number << "\n";
}

TEST(LinuxVolume, ALettersVolumeIsTheLowestNumberedPartition) {
  testsupport::TempDir sys;
  Partition(sys.path(), "sdb", "sdb10", 10);
  Partition(sys.path(), "sdb", "sdb2", 2);
  Partition(sys.path(), "sdb", "sdb1", 1);
  fs::create_directories(sys / "class" / "block" / "sdb" / "queue");  // not a partition
  fs::create_directories(sys / "class" / "block" / "sdc" / "queue");
  EXPECT_EQ(plat::storage::linuxvol::VolumeNodeName(sys.path().string(), "sdb"), "sdb1");
  EXPECT_EQ(plat::storage::linuxvol::VolumeNodeName(sys.path().string(), "sdc"), "sdc") << "no partition table";
  EXPECT_EQ(plat::storage::linuxvol::VolumeNodeName(sys.path().string(), "sdz"), "sdz");
}

}  // namespace
