// The Windows drive-format request blocks, laid out as the system reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "DiskFormat/Win32DriveLayout.h"

namespace df = plat::diskformat;
namespace wf = plat::diskformat::win32fmt;

namespace {

constexpr uint64_t kTiB2 = uint64_t{1} << 41;

TEST(Win32DriveLayout, FourEntriesIn624Bytes) {
  EXPECT_EQ(wf::kLayoutBytes, 624u);
  EXPECT_EQ(sizeof(PARTITION_INFORMATION_EX), 144u);
}

TEST(Win32DriveLayout, MasterBootRecordUpToAndIncluding2TiB) {
  const df::Guid none{};
  const auto block = wf::MakeDriveLayout(kTiB2, 0xCAFEF00D, none, none);
  ASSERT_EQ(block.size(), 624u);
  const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(block.data());
  EXPECT_EQ(layout->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_MBR));
  EXPECT_EQ(layout->PartitionCount, 4u);
  EXPECT_EQ(layout->Mbr.Signature, 0xCAFEF00Du);
  const PARTITION_INFORMATION_EX& first = layout->PartitionEntry[0];
  EXPECT_EQ(first.StartingOffset.QuadPart, 0x8000);
  EXPECT_EQ(static_cast<uint64_t>(first.PartitionLength.QuadPart), kTiB2 - 0x8000);
  EXPECT_EQ(first.PartitionNumber, 1u);
  EXPECT_EQ(first.Mbr.PartitionType, 0x0C);
  EXPECT_TRUE(first.Mbr.RecognizedPartition);
  EXPECT_FALSE(first.Mbr.BootIndicator);
  EXPECT_EQ(first.Mbr.HiddenSectors, 64u);
  EXPECT_TRUE(first.RewritePartition);
  for (int i = 1; i < 4; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
    EXPECT_EQ(e.PartitionLength.QuadPart, 0) << i;
    EXPECT_EQ(e.Mbr.PartitionType, 0) << i;
  }
  const CREATE_DISK create = wf::MakeCreateDisk(kTiB2, 0xCAFEF00D, none);
  EXPECT_EQ(create.PartitionStyle, PARTITION_STYLE_MBR);
  EXPECT_EQ(create.Mbr.Signature, 0xCAFEF00Du);
}

TEST(Win32DriveLayout, GuidTableAbove2TiB) {
  const uint64_t bytes = kTiB2 + 512;
  const df::Guid diskId = df::NewGuid(), partId = df::NewGuid();
  const auto block = wf::MakeDriveLayout(bytes, 0, diskId, partId);
  const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(block.data());
  EXPECT_EQ(layout->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
  EXPECT_EQ(layout->PartitionCount, 1u);
  EXPECT_EQ(std::memcmp(&layout->Gpt.DiskId, diskId.data(), 16), 0);
  EXPECT_EQ(layout->Gpt.StartingUsableOffset.QuadPart, 0x6000);
  EXPECT_EQ(static_cast<uint64_t>(layout->Gpt.UsableLength.QuadPart), bytes - 0x100000);
  EXPECT_EQ(layout->Gpt.MaxPartitionCount, 128u);
  const PARTITION_INFORMATION_EX& p = layout->PartitionEntry[0];
  EXPECT_EQ(p.StartingOffset.QuadPart, 0x6000);
  EXPECT_EQ(static_cast<uint64_t>(p.PartitionLength.QuadPart), bytes - 0x100000);
  EXPECT_EQ(p.PartitionNumber, 1u);
  const GUID basicData = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
  EXPECT_EQ(std::memcmp(&p.Gpt.PartitionType, &basicData, 16), 0);
  EXPECT_EQ(std::memcmp(&p.Gpt.PartitionId, partId.data(), 16), 0);
  EXPECT_EQ(p.Gpt.Attributes, 0u);
  EXPECT_EQ(std::wstring(p.Gpt.Name), L"Basic data partition");
  const CREATE_DISK create = wf::MakeCreateDisk(bytes, 0, diskId);
  EXPECT_EQ(create.PartitionStyle, PARTITION_STYLE_GPT);
  EXPECT_EQ(create.Gpt.MaxPartitionCount, 128u);
  EXPECT_EQ(std::memcmp(&create.Gpt.DiskId, diskId.data(), 16), 0);
}

}  // namespace
