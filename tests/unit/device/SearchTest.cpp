// The searches' time-outs are measured in elapsed clock time: a disk that is slow to answer makes
// each walk long, and the search still gives up at its first check past the time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "Scripted/ScriptedBackend.h"
#include "VirtualTime.h"

namespace {

using namespace std::chrono_literals;

struct SearchCase {
  const char* name;
  std::function<unsigned(unsigned timeOutSec)> search;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SlowDiskSearch : public ::testing::TestWithParam<SearchCase> {
 protected:
  void SetUp() override {
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    // Every command takes a second of clock time and is refused.
    backend->AddDevice("slow", [this](const plat::ScsiRequest&) {
      time->Advance(1s);
      return plat::scripted::CheckCondition(5, 0x20, 0);
    });
    backend->AddDrive('E', plat::kDriveCdRom, "slow");
    backend->AddPhysicalDrive(0, "slow");
    InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  testsupport::VirtualTime time;
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
};

TEST_P(SlowDiskSearch, GivesUpAtTheFirstCheckPastTheTimeOut) {
  constexpr unsigned kTimeOutSec = 2;
  EXPECT_EQ(GetParam().search(kTimeOutSec), 2u);
  const auto pauses = time.PausesMs();
  const auto walks = std::count(pauses.begin(), pauses.end(), 100u);  // one 100 ms pause after each
  EXPECT_GE(walks, 1);
  // Every walk takes at least a second, so more walks than this mean the pauses were counted.
  EXPECT_LE(walks, kTimeOutSec + 1);
  EXPECT_GE(time.ElapsedMs(), std::chrono::seconds(kTimeOutSec + 1)) << "not before the whole seconds pass it";
}

INSTANTIATE_TEST_SUITE_P(
    Searches, SlowDiskSearch,
    ::testing::Values(SearchCase{"ByDeviceId",
                                 [](unsigned t) {
                                   char letter = 0;
                                   return FindDevByLetterA_ArdenoAPI(0x1234, &letter, t);
                                 }},
                      SearchCase{"ByPortId",
                                 [](unsigned t) {
                                   wchar_t letter = 0;
                                   return FindDevByPortId_ArdenoAPI(1, &letter, plat::kDriveCdRom, t, 4);
                                 }},
                      SearchCase{"PhysicalByPortId",
                                 [](unsigned t) {
                                   unsigned index = 0;
                                   return FindPhysicalDevByPortId_ArdenoAPI(1, &index, t, 4);
                                 }}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

}  // namespace
