// The in-place FAT32 format: its requests in order, what it writes where, and every refusal,
// on a volume whose answers the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileSystem/FileSystem.h"
#include "FileSystem/VolumeFormat.h"
#include "Platform.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"

namespace {

using plat::storage::DiskGeometry;
using plat::storage::PartitionInfo;

// Reads a little-endian 16-bit value at byte offset `at`. U32 below reads 32 bits the same way,
// widening each byte to uint32_t before shifting so the shift by 24 stays unsigned.
uint32_t U16(const uint8_t* p, size_t at) { return p[at] | p[at + 1] << 8; }
uint32_t U32(const uint8_t* p, size_t at) {
  return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
}

// A volume whose transfers go to a scripted device and whose requests answer what the test sets.
class FakeVolume final : public plat::storage::Volume {
 public:
  // The fake owns the scripted device, and Io lends it out by reference, so the device lives
  // exactly as long as the FakeVolume.
  explicit FakeVolume(std::unique_ptr<plat::Device> io) : io_(std::move(io)) {}
  plat::Device& Io() override { return *io_; }
  // Every request goes through Note, so `calls` records the order of requests, including one whose
  // preset error makes it fail.
  uint32_t Lock() override { return Note("lock", lockError); }
  uint32_t Unlock() override { return Note("unlock", unlockError); }
  uint32_t Dismount() override { return Note("dismount", dismountError); }
  // The out-parameter is filled even when geometryError is set, so a refusal in the failure tests
  // can only come from the returned error.
  uint32_t GetGeometry(DiskGeometry& g) override {
    g = geometry;
    return Note("geometry", geometryError);
  }
  uint32_t GetPartitionInfo(PartitionInfo& p) override {
    p = partition;
    return Note("partition", partitionError);
  }
  // Keeps the last type asked for; it stays 0 when the format never calls SetPartitionType.
  uint32_t SetPartitionType(uint8_t type) override {
    setType = type;
    return Note("settype", setTypeError);
  }

  DiskGeometry geometry;
  PartitionInfo partition;
  // Zero means success for every request; a test sets one of these nonzero to make just that
  // request fail.
  uint32_t lockError = 0, unlockError = 0, dismountError = 0, geometryError = 0, partitionError = 0,
           setTypeError = 0;
  uint8_t setType = 0;
  std::vector<std::string> calls;

 private:
  uint32_t Note(const char* name, uint32_t result) {
    calls.push_back(name);
    return result;
  }
  std::unique_ptr<plat::Device> io_;
};

class FormatVolume : public ::testing::Test {
 protected:
  // Tests call SetUp again to start over: `state` and `volume` are rebound to what AddDevice and
  // Open return, and the fake's `calls` start empty.
  void SetUp() override {
    state = backend.AddDevice("volume");
    uint32_t error = 0;
    volume = std::make_unique<FakeVolume>(backend.Open("volume", plat::OpenOptions{}, error));
    // Default volume: 3 GiB of 512-byte sectors, which is 3 << 21 = 6291456 sectors, starting 2048
    // hidden sectors into the disk.
    SetSize(3ull << 30, 512);
    volume->geometry.sectorsPerTrack = 32;
    volume->geometry.tracksPerCylinder = 64;
    volume->partition.hiddenSectors = 2048;
  }
  void SetSize(uint64_t bytes, uint32_t bytesPerSector) {
    volume->geometry.bytesPerSector = bytesPerSector;
    volume->partition.length = bytes;
  }
  bool Format(const char* label = nullptr, const Format_Params* params = nullptr) {
    return fatformat::FormatOpenVolume(*volume, label, params);
  }
  // Counts only transfers marked as writes; reads in the device log are ignored.
  size_t Writes() const {
    size_t n = 0;
    for (const auto& t : state->transfers) n += t.write ? 1 : 0;
    return n;
  }
  // The volume's sector as the writes left it (zeros where nothing was written).
  std::vector<uint8_t> Sector(uint64_t sector, uint32_t bytesPerSector = 512) const {
    // Transfers are replayed in log order, so a later write over the same bytes wins. The inner
    // loop visits only the overlap of the sector's byte range with the transfer's range; for
    // example, sector 6 at 512 bytes is bytes 3072 to 3583.
    std::vector<uint8_t> out(bytesPerSector, 0);
    const uint64_t begin = sector * bytesPerSector;
    for (const auto& t : state->transfers) {
      if (!t.write) continue;
      for (uint64_t at = std::max(begin, t.position); at < std::min(begin + bytesPerSector, t.position + t.bytes.size());
           ++at)
        out[at - begin] = t.bytes[at - t.position];
    }
    return out;
  }
  // The sectors the first run of zero writes covered, from sector 0 on.
  uint64_t ZeroedSectors(uint32_t bytesPerSector = 512) const {
    // Stops at the first read, the first non-zero transfer, or the first gap. A 128-sector zero
    // write at 0 followed by a 44-sector one at sector 128 gives 172.
    uint64_t end = 0;
    for (const auto& t : state->transfers) {
      const bool zeros = std::all_of(t.bytes.begin(), t.bytes.end(), [](uint8_t b) { return b == 0; });
      if (!t.write || !zeros || t.position != end * bytesPerSector) break;
      end += t.bytes.size() / bytesPerSector;
    }
    return end;
  }

  plat::scripted::ScriptedBackend backend;
  std::shared_ptr<plat::scripted::ScriptedDeviceState> state;
  std::unique_ptr<FakeVolume> volume;
};

TEST_F(FormatVolume, WritesTheFat32SystemAreaAndAsksInOrder) {
  ASSERT_TRUE(Format("ZARNET"));
  EXPECT_EQ(volume->calls,
            (std::vector<std::string>{"lock", "geometry", "partition", "settype", "dismount", "unlock"}));
  EXPECT_EQ(volume->setType, 0x0C);

  const uint32_t total = 3u << 21;  // 3 GiB of 512-byte sectors
  const std::vector<uint8_t> boot = Sector(0);
  EXPECT_EQ(U16(boot.data(), 11), 512u);
  // 64 sectors of 512 bytes make a 32 KiB cluster.
  EXPECT_EQ(boot[13], 64) << "32 KiB clusters above 1 GiB";
  EXPECT_EQ(U16(boot.data(), 14), 2048u);
  EXPECT_EQ(U16(boot.data(), 24), 32u) << "geometry";
  EXPECT_EQ(U16(boot.data(), 26), 64u);
  EXPECT_EQ(U32(boot.data(), 28), 2048u) << "hidden sectors";
  EXPECT_EQ(U32(boot.data(), 32), total);
  const uint32_t fatSize = U32(boot.data(), 36);
  // The FAT size must equal the helper's result for the same inputs: 6291456 sectors, 2048
  // reserved, 64 per cluster, two FATs and 512-byte sectors.
  EXPECT_EQ(fatSize, CFileSystem::Get_Fat_Size_Sectors(total, 2048, 64, 2, 512));
  EXPECT_EQ(U32(boot.data(), 44), 2u);
  EXPECT_EQ(U16(boot.data(), 48), 1u);
  EXPECT_EQ(U16(boot.data(), 50), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[71]), 11), "ZARNET     ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[82]), 8), "FAT32   ");
  EXPECT_EQ(U16(boot.data(), 510), 0xAA55u);
  // Sector 6 must be a byte-for-byte copy of sector 0, the sector that offset 50 above names.
  EXPECT_EQ(Sector(6), boot) << "backup boot sector";

  // Data clusters are the sectors left after the reserved area and both FATs, divided by 64. The
  // free count at 488 is one less than that, and the next-free value at 492 is 3, which is the
  // cluster after root cluster 2.
  const uint32_t clusters = (total - 2048 - 2 * fatSize) / 64;
  const std::vector<uint8_t> info = Sector(1);
  EXPECT_EQ(U32(info.data(), 0), 0x41615252u);
  EXPECT_EQ(U32(info.data(), 488), clusters - 1);
  EXPECT_EQ(U32(info.data(), 492), 3u);
  EXPECT_EQ(Sector(7), info);

  // Both FAT copies start at the end of the reserved area, the second one fatSize sectors later.
  // Their first three entries are the media entry and two end-of-chain marks, the third one for
  // root cluster 2.
  for (uint32_t at : {2048u, 2048 + fatSize}) {
    const std::vector<uint8_t> fat = Sector(at);
    EXPECT_EQ(U32(fat.data(), 0), 0x0FFFFFF8u);
    EXPECT_EQ(U32(fat.data(), 4), 0x0FFFFFFFu);
    EXPECT_EQ(U32(fat.data(), 8), 0x0FFFFFFFu);
  }
  // The root cluster follows both FATs. Its first entry holds the space-padded label with
  // attribute byte 0x08.
  const std::vector<uint8_t> root = Sector(2048 + 2 * fatSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root.data()), 11), "ZARNET     ");
  EXPECT_EQ(root[11], 0x08);
  // The zero run must cover exactly the reserved area, both FATs and one 64-sector cluster.
  // Because ZeroedSectors stops at the first non-zero write, this also shows the zeros are written
  // before any of the structures.
  EXPECT_EQ(ZeroedSectors(), 2048 + 2 * fatSize + 64) << "reserved area, both FATs and the root cluster";
}

TEST_F(FormatVolume, WithoutLabelTheRootIsEmptyAndTheBootSectorSaysNoName) {
  ASSERT_TRUE(Format());
  const std::vector<uint8_t> boot = Sector(0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[71]), 11), "NO NAME    ");
  // Without a label, the root cluster's first sector stays all zeros.
  EXPECT_EQ(Sector(2048 + 2 * U32(boot.data(), 36)), std::vector<uint8_t>(512, 0));
}

TEST_F(FormatVolume, FourKiBSectorsKeepTheSignatureAt510) {
  // With 4096-byte sectors, 3 GiB is 786432 sectors. Eight sectors per cluster still make 32 KiB,
  // and the signature stays at byte 510 rather than at the end of the sector.
  SetSize(3ull << 30, 4096);
  ASSERT_TRUE(Format());
  const std::vector<uint8_t> boot = Sector(0, 4096);
  EXPECT_EQ(U16(boot.data(), 11), 4096u);
  EXPECT_EQ(boot[13], 8) << "32 KiB clusters";
  EXPECT_EQ(U16(boot.data(), 510), 0xAA55u);
  EXPECT_EQ(U32(boot.data(), 32), (3u << 30) / 4096);
  // Each transfer must start on a 4096-byte boundary.
  for (const auto& t : state->transfers) EXPECT_EQ(t.position % 4096, 0u);
}

TEST_F(FormatVolume, ClusterSizeFromTheParameters) {
  SetSize(600ull << 20, 512);
  // The parameter 8 must show up unchanged as sectors per cluster at offset 13.
  const Format_Params params{8};
  ASSERT_TRUE(Format(nullptr, &params));
  EXPECT_EQ(Sector(0)[13], 8);
}

TEST_F(FormatVolume, PartitionTypeFailureMattersOnlyWithHiddenSectors) {
  // With 2048 hidden sectors, a failed type change fails the format. With none, the same failure
  // is passed over, and the format still ends with unlock.
  volume->setTypeError = plat::kErrNotSupported;
  EXPECT_FALSE(Format());
  volume->partition.hiddenSectors = 0;
  // Cleared so that back() refers to the second format only.
  volume->calls.clear();
  EXPECT_TRUE(Format());
  EXPECT_EQ(volume->calls.back(), "unlock");
}

// Each refusal comes before anything is written.
TEST_F(FormatVolume, RefusalsWriteNothing) {
  const struct {
    const char* what;
    std::function<void(FakeVolume&)> arrange;
    Format_Params params;
  } rows[] = {
      {"fewer than 65536 sectors", [](FakeVolume& v) { v.partition.length = 65535ull * 512; }, {0}},
      {"fewer than 65536 clusters", [](FakeVolume& v) { v.partition.length = 1ull << 30; }, {0}},
      {"a cluster size that is no power of two", [](FakeVolume&) {}, {3}},
      {"clusters above 64 KiB", [](FakeVolume&) {}, {256}},
      {"a sector size the format does not know", [](FakeVolume& v) { v.geometry.bytesPerSector = 520; }, {0}},
      {"a lock held elsewhere", [](FakeVolume& v) { v.lockError = plat::kErrAccessDenied; }, {0}},
      {"no geometry", [](FakeVolume& v) { v.geometryError = plat::kErrIo; }, {0}},
      {"no partition information", [](FakeVolume& v) { v.partitionError = plat::kErrIo; }, {0}},
  };
  for (const auto& row : rows) {
    // Resetting before each row keeps one row's arrangement and log out of the next; Writes() then
    // counts on the new device state.
    SetUp();
    row.arrange(*volume);
    EXPECT_FALSE(Format(nullptr, &row.params)) << row.what;
    EXPECT_EQ(Writes(), 0u) << row.what;
  }
}

TEST_F(FormatVolume, DismountAndUnlockFailuresAreFailures) {
  // Failures at the end, after the writes, still make Format return false; SetUp in between resets
  // the first error.
  volume->dismountError = plat::kErrIo;
  EXPECT_FALSE(Format());
  SetUp();
  volume->unlockError = plat::kErrIo;
  EXPECT_FALSE(Format());
}

TEST_F(FormatVolume, WriteFailureIsAFailure) {
  state->ioError = plat::kErrIo;
  EXPECT_FALSE(Format());
  // After the failed write, no further request is made.
  EXPECT_EQ(volume->calls, (std::vector<std::string>{"lock", "geometry", "partition"}));
}

// With a backend other than the system's, a letter's volume is the device that backend opens.
TEST(FormatVolumeByLetter, OpensTheLettersVolumeExclusivelyAndUnbuffered) {
  // plat::Install puts this backend in effect for the letter functions; Install(nullptr) below
  // resets it before the logs are checked.
  auto backend = std::make_shared<plat::scripted::ScriptedBackend>();
  auto state = backend->AddDevice("unit-e");
  state->length = 3ull << 30;
  backend->AddDrive('E', plat::kDriveRemovable, "unit-e");
  plat::Install(backend);
  EXPECT_TRUE(CFileSystem::Format_Volume('E', "DATA", nullptr));
  // F is not mapped, the label is 12 bytes, and '1' is not a letter; all three return false.
  EXPECT_FALSE(CFileSystem::Format_Volume('F', "DATA", nullptr)) << "no such drive";
  EXPECT_FALSE(CFileSystem::Format_Volume('E', "TWELVE_CHARS", nullptr)) << "labels have 11 bytes at most";
  EXPECT_FALSE(CFileSystem::Format_Volume('1', nullptr, nullptr));
  plat::Install(nullptr);

  ASSERT_FALSE(backend->OpenLog().empty());
  EXPECT_EQ(backend->OpenLog().front(), "\\\\.\\E:");
  // The first open must read and write unbuffered and share nothing.
  const plat::OpenOptions options = backend->OpenOptionsLog().front();
  EXPECT_TRUE(options.read && options.write && options.noBuffering);
  EXPECT_FALSE(options.shareRead || options.shareWrite);
  ASSERT_FALSE(state->transfers.empty());
  // The seventh transfer from the end is taken as the boot sector, so this depends on exactly six
  // writes following it.
  const auto& boot = state->transfers[state->transfers.size() - 7].bytes;  // written after the zeros
  EXPECT_EQ(U32(boot.data(), 28), 0u) << "the unit has no partition table";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[82]), 8), "FAT32   ");
}

// With the operating system's backend a plain file stands in for a volume: opened without
// sharing and unbuffered (on Windows every transfer then has to be sector-aligned).
TEST(FormatVolumeOnAFile, WritesThroughTheSystemsOwnVolume) {
  // Selects the system's own backend, so the path is opened as a real file.
  plat::Install(nullptr);
  testsupport::TempDir dir;
  const auto image = dir / "volume.img";
  { std::ofstream create(image, std::ios::binary); }
  // The empty file is grown to 3 GiB so that the format sees a 3 GiB volume.
  std::filesystem::resize_file(image, 3ull << 30);
  ASSERT_TRUE(CFileSystem::Format_VolumeAt(image.string().c_str(), "FILEVOL", nullptr));

  // The first eight sectors hold the boot sector at 0, the sector at 1 checked below, and the
  // backup at 6.
  std::vector<uint8_t> head(8 * 512);
  std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(head.data()), head.size());
  const uint8_t* boot = head.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[82]), 8), "FAT32   ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[71]), 11), "FILEVOL    ");
  EXPECT_EQ(U32(boot, 28), 0u) << "a file has no partition before it";
  EXPECT_EQ(U32(boot, 32), 3u << 21);
  EXPECT_TRUE(std::equal(boot, boot + 512, boot + 6 * 512)) << "backup boot sector";
  EXPECT_EQ(U32(boot + 512, 0), 0x41615252u);
  // The root cluster starts after 2048 reserved sectors and both FATs.
  const uint32_t root = 2048 + 2 * U32(boot, 36);
  std::vector<char> entry(512);
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(root) * 512);
  in.read(entry.data(), 512);
  // The 11-byte padded label, followed by attribute byte 0x08.
  EXPECT_EQ(std::string(entry.data(), 12), std::string("FILEVOL    \x08"));
}

}  // namespace
