// Raw sectors and image writers against the in-process emulated disk: what was written is what
// the disk holds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Disk.h"
#include "DiskState.h"
#include "Host.h"
#include "InProcBackend.h"
#include "TempDir.h"
#include "../../unit/sectors/LogRecord.h"
#include "../../unit/sectors/SectorReports.h"

namespace {

constexpr char kCd = 'D';      // the CD-ROM unit (LUN 0)
constexpr char kPublic = 'E';  // the public unit (LUN 1)

class SectorEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::DiskState fresh = emu::FactoryState(1);
    // Small units keep the whole-medium operations quick.
    fresh.luns = {{0, 4096, emu::kUnitCdRom}, {4096, 8192, emu::kUnitPublic}, {12288, 8192, emu::kUnitSecure}};
    host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
    InitArdenoUsbAppA_ArdenoAPI((dir / "lib.log").string().c_str(), 1, 1);
    SetEncryMode(0);
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  // The i / 509 term changes the bytes from one 256-byte stretch to the next, so every 512-byte
  // sector is distinct and a transfer to the wrong sector shows. For example, with seed 3, byte 1
  // is 4 and byte 509 is (1527 + 1 + 1) mod 256 = 249.
  std::vector<unsigned char> Pattern(size_t bytes, unsigned seed) const {
    std::vector<unsigned char> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * seed + i / 509 + 1);
    return data;
  }
  // The stream is flushed and closed when the function returns, so the file is complete before the
  // caller passes the path on.
  std::string File(const std::string& name, const std::vector<unsigned char>& data) {
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path.string();
  }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
};

using Report = testsupport::SectorReport;
// Filled by Record, which each writer is given as its progress callback; tests clear it before a
// call and compare it afterwards.
std::vector<Report>& reports = testsupport::SectorReports();
constexpr auto Record = &testsupport::RecordSectorReport;

TEST_F(SectorEmulatorTest, BlockTransfersRoundTripOnTheUnits) {
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(OpenDevByLetterA_ArdenoAPI(kPublic, &h), 0u);
  unsigned attribute = 0;
  ASSERT_EQ(GetPartAttriByLetterA_ArdenoAPI(kPublic, 1, &attribute), 0u);
  const auto data = Pattern(300 * 512, 3);
  // Unit-relative: LUN 1, 300 sectors from sector 7 of the public unit.
  ASSERT_EQ(WriteDev_ArdenoAPI(h, 1, attribute, 7, 300, data.data(), 0), 0u);
  std::vector<unsigned char> back(300 * 512);
  ASSERT_EQ(ReadDevEx_ArdenoAPI(h, 1, attribute, 7, 300, back.data(), 0), 0u);
  EXPECT_EQ(back, data);
  // Sector 7 of the public unit lies 4096 + 7 sectors into the medium.
  std::vector<unsigned char> raw(1000);
  // The handle's byte reads address the whole medium, so the unit's start of 4096 sectors is added
  // by hand.
  ASSERT_EQ(ReadDevByHandle_ArdenoAPI(h, (4096 + 7) * 512ull + 100, raw.size(), raw.data(), nullptr, nullptr), 0u);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), data.begin() + 100));
  // A byte-addressed write straddling sectors lands on the unit.
  const auto patch = Pattern(700, 11);
  // The 700 bytes start 300 bytes into sector 8 and end at byte 1000 of it, inside sector 9. So
  // reading three sectors from 8 shows the bytes on both sides of the patch.
  ASSERT_EQ(WriteDevByHandle_ArdenoAPI(h, (4096 + 8) * 512ull + 300, patch.size(), patch.data(), nullptr, nullptr), 0u);
  ASSERT_EQ(ReadDev_ArdenoAPI(h, 1, attribute, 8, 3, back.data(), 0), 0u);
  EXPECT_TRUE(std::equal(patch.begin(), patch.end(), back.begin() + 300));
  // The 300 bytes before the patch are still those of the first write, where sector 8 is data[512]
  // onward because that write began at sector 7.
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 300, data.begin() + 512));
  // The CD-ROM unit in 2048-byte blocks: sector 8 of it is block 2.
  ASSERT_EQ(GetPartAttriByLetterA_ArdenoAPI(kCd, 0, &attribute), 0u);
  const auto cdImage = Pattern(300 * 512, 17);
  // The CD-ROM unit starts the medium, so byte 0 of the medium is its first sector.
  ASSERT_EQ(WriteDevByHandle_ArdenoAPI(h, 0, cdImage.size(), cdImage.data(), nullptr, nullptr), 0u);
  std::vector<unsigned char> cd(256 * 512), cdRaw(256 * 512);
  ASSERT_EQ(ReadDev_ArdenoAPI(h, 0, attribute, 8, 256, cd.data(), 0), 0u);
  ASSERT_EQ(ReadDevByHandle_ArdenoAPI(h, 8 * 512, cdRaw.size(), cdRaw.data(), nullptr, nullptr), 0u);
  // The unit-relative read of sector 8 and the raw read of byte 8 * 512 must agree, and both must
  // match the image from that offset.
  EXPECT_EQ(cd, cdRaw);
  EXPECT_TRUE(std::equal(cd.begin(), cd.end(), cdImage.begin() + 8 * 512));
  CloseDevByLetter_ArdenoAPI(&h);
}

TEST_F(SectorEmulatorTest, UnitWritersFillTheLastBlockAndReadBack) {
  const auto image = Pattern(70000, 5);
  const std::string path = File("unit.iso", image);
  for (const bool vendor : {false, true}) {
    SCOPED_TRACE(vendor ? "vendor block commands" : "standard block commands");
    reports.clear();
    const unsigned result = vendor ? WriteISODevExByLetterA_DulkAPI(kPublic, 1, path.c_str(), Record, 77, 9, 0)
                                   : WriteISOExByLetterA_DulkAPI(kPublic, 1, path.c_str(), Record, 77, 9, 0);
    ASSERT_EQ(result, 0u);
    // 70000 bytes need two chunks of 128 sectors, one report per chunk; 77 and 9 are the caller's
    // values passed through unchanged.
    EXPECT_EQ(reports, (std::vector<Report>{{136, 128, 77, 9}, {136, 256, 77, 9}}));
    ARDENO_HANDLE h = nullptr;
    ASSERT_EQ(OpenDevByLetterA_ArdenoAPI(kPublic, &h), 0u);
    // Reads a sector beyond the two chunks; only the chunks themselves are checked.
    std::vector<unsigned char> back(2 * 65536 + 512, 0);
    ASSERT_EQ(ReadDevByHandle_ArdenoAPI(h, 4096 * 512ull, back.size(), back.data(), nullptr, nullptr), 0u);
    CloseDevByLetter_ArdenoAPI(&h);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
    // From the image's end to the end of the second chunk, the last block is padded with 0xFF.
    EXPECT_TRUE(std::all_of(back.begin() + 70000, back.begin() + 2 * 65536, [](unsigned char b) { return b == 0xFF; }));
  }
  // LUN 4 does not exist here, and a missing image file gives 100.
  EXPECT_EQ(WriteISOExByLetterA_DulkAPI(kPublic, 4, path.c_str(), nullptr, 0, 0, 0), 12u);
  EXPECT_EQ(WriteISOExByLetterA_DulkAPI(kPublic, 1, (dir / "none.iso").string().c_str(), nullptr, 0, 0, 0), 100u);
  // The secure unit is closed: its block commands are refused 20 times, and the last result is
  // the pass-through's.
  EXPECT_EQ(WriteISOExByLetterA_DulkAPI(kPublic, 2, path.c_str(), nullptr, 0, 0, 0), 1u);
  std::ifstream log(dir / "lib.log", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find(testsupport::LogRecord("WriteISOExByLetterA_DulkAPI", ardeno::logtext::kUnitWriteFailed)),
            std::string::npos);
}

TEST_F(SectorEmulatorTest, UnitWriterRetriesAndGivesUpOnReadBack) {
  const std::string path = File("retry.iso", Pattern(1000, 3));
  emu::FaultBook& faults = host->DiskByNumber(1)->Faults();
  // 19 failed writes and 19 failed reads: the 20th attempt of each succeeds.
  faults.Add({0, emu::FaultType::kCheckCondition, "vendor-write", 0, 19, 1.0, 0});
  faults.Add({0, emu::FaultType::kCheckCondition, "vendor-read", 0, 19, 1.0, 0});
  EXPECT_EQ(WriteISODevExByLetterA_DulkAPI(kPublic, 1, path.c_str(), nullptr, 0, 0, 0), 0u);
  // 20 failed reads: the writer gives up with the last result.
  faults.Add({0, emu::FaultType::kCheckCondition, "read10", 0, 20, 1.0, 0});
  // The standard writer's read-back meets 20 refusals, one more than it survives.
  EXPECT_EQ(WriteISOExByLetterA_DulkAPI(kPublic, 1, path.c_str(), nullptr, 0, 0, 0), 1u);
  std::ifstream log(dir / "lib.log", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find(testsupport::LogRecord("WriteISOExByLetterA_DulkAPI", ardeno::logtext::kUnitReadFailed)),
            std::string::npos);
  // An empty list means every refusal of every rule was used, so the retries were really
  // exercised.
  EXPECT_TRUE(faults.Rules().empty()) << "every injected fault was used";
}

TEST_F(SectorEmulatorTest, WholeFileWriterFillsTheVirtualCdArea) {
  const auto image = Pattern(1000, 7);
  const std::wstring path = [&] {
    const std::string p = File("cd.iso", image);
    // Widens each byte into a wide character, which is only right for the plain ASCII paths of the
    // temp directory.
    return std::wstring(p.begin(), p.end());
  }();
  reports.clear();
  ASSERT_EQ(WriteISOByLetterW_ArdenoAPI(L'D', path.c_str(), Record, 0, 3), 0u);
  // 1000 bytes make two 512-byte sectors.
  EXPECT_EQ(reports, (std::vector<Report>{{2, 2, 0, 3}}));
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(OpenDevByLetterA_ArdenoAPI(kCd, &h), 0u);
  // Filled with 0xEE so that the zero check below proves the reads wrote those bytes.
  std::vector<unsigned char> back(1024, 0xEE);
  ASSERT_EQ(ReadVCDevByHandle_ArdenoAPI(h, 0, 512, back.data()), 0u);
  ASSERT_EQ(ReadVCDevByHandle_ArdenoAPI(h, 512, 512, back.data() + 512), 0u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
  // The tail of the last sector past the image reads as zero, not the 0xFF of the unit writers.
  EXPECT_TRUE(std::all_of(back.begin() + 1000, back.end(), [](unsigned char b) { return b == 0; }));
  CloseDevByLetter_ArdenoAPI(&h);
}

TEST_F(SectorEmulatorTest, DevicePathWriterAndClearing) {
  const auto image = Pattern(70000, 13);
  const std::string path = File("desc.iso", image);
  std::vector<std::pair<unsigned long long, unsigned long long>> seen;
  // The lambda captures nothing, so it converts to the plain function pointer; the vector travels
  // through the user pointer.
  const ArdenoByteProgress record = [](unsigned long long total, unsigned long long done, void* user) {
    static_cast<std::vector<std::pair<unsigned long long, unsigned long long>>*>(user)->emplace_back(total, done);
  };
  ASSERT_EQ(WriteISOByDescA_ArdenoAPI(L"\\\\?\\D:", kCd, path.c_str(), record, &seen), 0u);
  // Progress comes every 32768 bytes, and the last report is the full length.
  EXPECT_EQ(seen, (std::vector<std::pair<unsigned long long, unsigned long long>>{
                      {70000, 32768}, {70000, 65536}, {70000, 70000}}));
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(InitDevHandleA_ArdenoAPI("\\\\?\\D:", &h), 0u);
  std::vector<unsigned char> back(70000);
  ASSERT_EQ(ReadDevByHandle_ArdenoAPI(h, 0, back.size(), back.data(), nullptr, nullptr), 0u);
  EXPECT_EQ(back, image);

  const auto big = Pattern(4096 * 512 + 1, 1);
  // One byte more than the CD-ROM unit's 4096 sectors is refused with 7, and a path naming no
  // device gives 1.
  EXPECT_EQ(WriteISOByDescA_ArdenoAPI(L"\\\\?\\D:", kCd, File("big.iso", big).c_str(), nullptr, nullptr), 7u);
  EXPECT_EQ(WriteISOByDescA_ArdenoAPI(L"\\\\?\\Q:", kCd, path.c_str(), nullptr, nullptr), 1u);

  // Clearing covers the whole volume of the letter, the CD-ROM unit's 4096 sectors.
  seen.clear();
  ASSERT_EQ(ClearISOA_ArdenoAPI(L"\\\\?\\D:", kCd, record, &seen), 0u);
  // The CD-ROM unit's 2 MiB in 32768-byte steps is 64 reports.
  ASSERT_EQ(seen.size(), 4096u * 512 / 32768);
  EXPECT_EQ(seen.back(), std::make_pair(4096ull * 512, 4096ull * 512));
  // The handle opened before clearing still reads the medium, now zero over the whole former
  // image.
  ASSERT_EQ(ReadDevByHandle_ArdenoAPI(h, 0, back.size(), back.data(), nullptr, nullptr), 0u);
  EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](unsigned char b) { return b == 0; }));
  // An empty device path is refused with 12.
  EXPECT_EQ(ClearISOA_ArdenoAPI(L"", kCd, nullptr, nullptr), 12u);
  UnInitDevHandle_ArdenoAPI(&h);
}

}  // namespace
