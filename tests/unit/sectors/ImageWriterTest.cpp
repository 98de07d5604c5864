// The whole-file image writers on a scripted disk: sector addresses, padding, reports, read-back
// and the failures of each step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Log/MyLog.h"
#include "LogRecord.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"
#include "SectorReports.h"

namespace {

using Sector = std::vector<uint8_t>;
using testsupport::LogRecord;
namespace lt = ardeno::logtext;

// A disk at letter E that keeps the sectors written with the single-sector commands (by area
// byte and address) and answers the capacity query with `capacityBlocks` blocks of 512 bytes.
class ImageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    state = backend->AddDevice("disk", [this](const plat::ScsiRequest& r) { return Answer(r); });
    backend->AddDrive('E', plat::kDriveCdRom, "disk");
    InitArdenoUsbAppW_ArdenoAPI((dir / "lib.log").wstring().c_str(), 1, 1);
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }

  plat::ScsiReply Answer(const plat::ScsiRequest& r) {
    auto* data = static_cast<uint8_t*>(r.data);
    if (r.cdb[0] == 0x25) {
      const uint32_t last = capacityBlocks;
      const uint8_t answer[8] = {uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last), 0, 0, 2, 0};
      std::memcpy(data, answer, 8);
      return plat::scripted::Good();
    }
    if (failing > 0) {
      --failing;
      return plat::scripted::CheckCondition(3, 0x0C, 0);
    }
    const auto key = std::make_pair(r.cdb[2], uint32_t{r.cdb[3]} << 16 | uint32_t{r.cdb[4]} << 8 | r.cdb[5]);
    if (r.cdb[0] == 0x3B) sectors[key].assign(data, data + r.dataLength);
    if (r.cdb[0] == 0x3C) {
      const Sector& s = sectors[key];
      for (uint32_t i = 0; i < r.dataLength; ++i) data[i] = i < s.size() ? s[i] : 0;
      if (corruptReads) data[17] ^= 1;
    }
    return plat::scripted::Good();
  }

  std::string Image(size_t bytes) {
    const auto path = dir / ("image" + std::to_string(bytes) + ".iso");
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 31 + 7));
    return path.string();
  }
  std::string Log() const {
    std::ifstream in(dir / "lib.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The (command, area byte, address) of every sector command sent.
  std::vector<std::tuple<uint8_t, uint8_t, uint32_t>> SectorCommands() const {
    std::vector<std::tuple<uint8_t, uint8_t, uint32_t>> out;
    for (const auto& c : state->commands) {
      if (c.cdb[0] == 0x3B || c.cdb[0] == 0x3C)
        out.emplace_back(c.cdb[0], c.cdb[2], uint32_t{c.cdb[3]} << 16 | uint32_t{c.cdb[4]} << 8 | c.cdb[5]);
    }
    return out;
  }

  testsupport::TempDir dir;
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
  std::shared_ptr<plat::scripted::ScriptedDeviceState> state;
  std::map<std::pair<uint8_t, uint32_t>, Sector> sectors;
  uint32_t capacityBlocks = 100000;
  int failing = 0;
  bool corruptReads = false;
};

using Report = testsupport::SectorReport;
std::vector<Report>& reports = testsupport::SectorReports();
constexpr auto Record = &testsupport::RecordSectorReport;

TEST_F(ImageWriterTest, WholeFileWriterPadsAddressesAndReports) {
  // 1000 bytes: two sectors, the second padded with zeros; one report, at the end.
  reports.clear();
  const std::string small = Image(1000);
  ASSERT_EQ(WriteISOByLetterA_ArdenoAPI('E', small.c_str(), Record, 99, 0xC0FFEE), 0u);
  EXPECT_EQ(reports, (std::vector<Report>{{2, 2, 0, 0xC0FFEE}}));
  const std::vector<std::tuple<uint8_t, uint8_t, uint32_t>> want = {
      {0x3B, 1, 0}, {0x3C, 1, 0}, {0x3B, 1, 512}, {0x3C, 1, 512}};
  EXPECT_EQ(SectorCommands(), want);
  const Sector& second = sectors[{1, 512}];
  ASSERT_EQ(second.size(), 512u);
  EXPECT_EQ(second[487], static_cast<uint8_t>(999 * 31 + 7));
  EXPECT_EQ(second[488], 0);
  EXPECT_EQ(second[511], 0);

  // 25 sectors: reports after 10 and 20 and a final one of 25.
  reports.clear();
  const std::string image = Image(25 * 512);
  ASSERT_EQ(WriteISOByLetterA_ArdenoAPI('e', image.c_str(), Record, 0, 5), 0u);
  EXPECT_EQ(reports, (std::vector<Report>{{25, 10, 0, 5}, {25, 20, 0, 5}, {25, 25, 0, 5}}));

  // The wide form and the by-handle form write the same; no callback is fine.
  state->commands.clear();
  const std::wstring wide(small.begin(), small.end());
  ASSERT_EQ(WriteISOByLetterW_ArdenoAPI(L'E', wide.c_str(), nullptr, 0, 0), 0u);
  EXPECT_EQ(SectorCommands(), want);
  ARDENO_HANDLE h = nullptr;
  ASSERT_EQ(InitDevHandleA_ArdenoAPI("disk", &h), 0u);
  state->commands.clear();
  ASSERT_EQ(WriteISOByHandle_ArdenoAPI(h, wide.c_str(), nullptr, 0, 0), 0u);
  EXPECT_EQ(SectorCommands(), want);
  for (const auto& c : state->commands) EXPECT_NE(c.cdb[0], 0x25) << "the by-handle writer reads no capacity";
  UnInitDevHandle_ArdenoAPI(&h);
}

TEST_F(ImageWriterTest, DataAreaWriter) {
  const std::string image = Image(1000);
  ASSERT_EQ(WriteISO5820ByLetterA_ArdenoAPI('E', image.c_str(), 1, nullptr, 0, 0), 0u);
  std::vector<std::tuple<uint8_t, uint8_t, uint32_t>> want = {
      {0x3B, 1, 0x10000}, {0x3C, 1, 0x10000}, {0x3B, 1, 0x10200}, {0x3C, 1, 0x10200}};
  EXPECT_EQ(SectorCommands(), want);
  for (const auto& c : state->commands) {
    if (c.cdb[0] != 0x25) {
      EXPECT_EQ(c.cdb[9], 0xE0) << "data-area commands";
    }
  }
  state->commands.clear();
  ASSERT_EQ(WriteISO5820ByLetterA_ArdenoAPI('E', image.c_str(), 2, nullptr, 0, 0), 0u);
  want = {{0x3B, 2, 0}, {0x3C, 2, 0}, {0x3B, 2, 512}, {0x3C, 2, 512}};
  EXPECT_EQ(SectorCommands(), want);
}

TEST_F(ImageWriterTest, WholeFileWriterFailures) {
  const std::string image = Image(1000);
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('1', image.c_str(), nullptr, 0, 0), 12u);
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', nullptr, nullptr, 0, 0), 12u);
  EXPECT_EQ(WriteISOByLetterW_ArdenoAPI(L'E', nullptr, nullptr, 0, 0), 12u);
  EXPECT_EQ(WriteISOByHandle_ArdenoAPI(nullptr, L"x", nullptr, 0, 0), 12u);
  // The system's invalid-handle value is refused at once, as by every raw-sector export.
  const auto invalid = reinterpret_cast<ARDENO_HANDLE>(static_cast<intptr_t>(-1));
  EXPECT_EQ(WriteISOByHandle_ArdenoAPI(invalid, std::wstring(image.begin(), image.end()).c_str(), nullptr, 0, 0), 12u);
  EXPECT_NE(Log().find(LogRecord("WriteISOByHandle_ArdenoAPI", lt::kBadParam)), std::string::npos);
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', (dir / "missing.iso").string().c_str(), nullptr, 0, 0), 100u);
  EXPECT_TRUE(state->commands.empty());

  // Two sectors need 1024 bytes; the capacity is one block less than the unit.
  capacityBlocks = 1;
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', image.c_str(), nullptr, 0, 0), 7u);
  EXPECT_NE(Log().find(LogRecord("WriteISOByLetterA_ArdenoAPI", lt::kImageTooLarge)), std::string::npos);
  capacityBlocks = 2;
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', image.c_str(), nullptr, 0, 0), 0u);

  // A write that fails 19 times succeeds on the 20th attempt; one more failure gives 303.
  failing = 19;
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', image.c_str(), nullptr, 0, 0), 0u);
  state->commands.clear();
  failing = 20;
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', image.c_str(), nullptr, 0, 0), 303u);
  EXPECT_EQ(SectorCommands().size(), 20u);
  EXPECT_NE(Log().find(LogRecord("WriteISOByLetterA_ArdenoAPI", lt::kSectorWriteFailed, 1)), std::string::npos);

  // A sector that reads back different stops the writer at once.
  corruptReads = true;
  state->commands.clear();
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', image.c_str(), nullptr, 0, 0), 110u);
  EXPECT_EQ(SectorCommands().size(), 2u);

  while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(WriteISOByLetterA_ArdenoAPI('E', image.c_str(), nullptr, 0, 0), 14u);
}

}  // namespace
