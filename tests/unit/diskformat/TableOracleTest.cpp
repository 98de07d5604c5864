// The tables written onto sparse disk images, judged by sfdisk and blkid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DiskFormat/PartitionTable.h"
#include "TempDir.h"
#include "../filesystem/FatOracle.h"

namespace df = plat::diskformat;

namespace {

constexpr uint64_t kTiB2 = uint64_t{1} << 41;

void WritePlan(const std::filesystem::path& image, uint64_t bytes, const df::TablePlan& plan) {
  fatoracle::MakeSparse(image, bytes);
  for (const auto& w : plan.writes) fatoracle::WriteAt(image, w.offset, w.bytes.data(), w.bytes.size());
}

std::string GuidText(const df::Guid& g) {
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

class TableOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fatoracle::RunTool("command -v sfdisk && command -v blkid").exitCode != 0) GTEST_SKIP() << "sfdisk and blkid are needed";
  }
  testsupport::TempDir dir;
};

TEST_F(TableOracle, ExactlyTwoTiBGetsAMasterBootRecordOverTheWholeDisk) {
  df::TableIdentity identity;
  identity.mbrSignature = 0x5EC0DE01;
  df::TablePlan plan;
  ASSERT_TRUE(df::PlanTable(kTiB2, identity, plan));
  const auto image = dir / "mbr.img";
  WritePlan(image, kTiB2, plan);
  const auto dump = fatoracle::DumpTable(image);
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  EXPECT_NE(dump.output.find("label: dos"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("label-id: 0x5ec0de01"), std::string::npos) << dump.output;
  // Sector 64 to the last sector of the disk: 2^32 - 64 sectors, the most a 32-bit entry holds.
  EXPECT_NE(dump.output.find("start=          64, size=  4294967232, type=c"), std::string::npos) << dump.output;
  const auto verify = fatoracle::RunTool("sfdisk --verify " + fatoracle::Quoted(image));
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  const auto probe = fatoracle::RunTool("blkid -p " + fatoracle::Quoted(image));
  EXPECT_NE(probe.output.find("PTTYPE=\"dos\""), std::string::npos) << probe.output;
}

TEST_F(TableOracle, OneSectorMoreGetsAGuidTableWithBothCopies) {
  const uint64_t bytes = kTiB2 + 512;
  df::TableIdentity identity;
  identity.diskId = df::NewGuid();
  identity.partitionId = df::NewGuid();
  df::TablePlan plan;
  ASSERT_TRUE(df::PlanTable(bytes, identity, plan));
  const auto image = dir / "gpt.img";
  WritePlan(image, bytes, plan);
  const auto dump = fatoracle::DumpTable(image);
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  const std::string& out = dump.output;
  EXPECT_NE(out.find("label: gpt"), std::string::npos) << out;
  EXPECT_NE(out.find("label-id: " + GuidText(identity.diskId)), std::string::npos) << out;
  EXPECT_NE(out.find("first-lba: 48"), std::string::npos) << out;
  EXPECT_NE(out.find("last-lba: " + std::to_string(bytes / 512 - 34)), std::string::npos) << out;
  // The disk less 1 MiB, from sector 48.
  const std::string size = std::to_string((bytes - 0x100000) / 512);
  EXPECT_NE(out.find("start=          48, size=  " + size +
                     ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" + GuidText(identity.partitionId) +
                     ", name=\"Basic data partition\""),
            std::string::npos)
      << out;
  // --verify reads both headers and arrays and checks their CRCs.
  const auto verify = fatoracle::RunTool("sfdisk --verify " + fatoracle::Quoted(image));
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  EXPECT_EQ(verify.output.find("corrupt"), std::string::npos) << verify.output;
  const auto probe = fatoracle::RunTool("blkid -p " + fatoracle::Quoted(image));
  EXPECT_NE(probe.output.find("PTTYPE=\"gpt\""), std::string::npos) << probe.output;

  // The backup alone is enough for sfdisk: clearing the primary header leaves a table it can read.
  const std::vector<uint8_t> zeros(512, 0);
  fatoracle::WriteAt(image, 512, zeros.data(), zeros.size());
  const auto fromBackup = fatoracle::DumpTable(image);
  EXPECT_NE(fromBackup.output.find(GuidText(identity.partitionId)), std::string::npos) << fromBackup.output;
}

}  // namespace
