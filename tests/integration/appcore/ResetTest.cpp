// The factory reset on the emulated disk, with the device monitor following each re-enumeration.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>

#include "Deploy/Deployment.h"
#include "Device/DeviceMonitor.h"
#include "Device/DiskSearch.h"
#include "Device/HiddenRecords.h"
#include "FlowFixture.h"
#include "Flows/FactoryReset.h"
#include "../../unit/filesystem/FatOracle.h"

namespace flowtest {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kSecureLun = 2;
constexpr uint64_t kOldDataOffset = 20u << 20;  // past what a format writes
constexpr uint64_t kPartitionStart = 0x8000;

class ResetTest : public FlowTest {
 protected:
  void ConfigureDisk(emu::DiskState& fresh) override {
    // A 32 MiB secure unit: room for exFAT, quick to check.
    fresh.luns = {{0, 4096, emu::kUnitCdRom}, {4096, 16384, emu::kUnitPublic}, {20480, 65536, emu::kUnitSecure}};
  }
  void SetUp() override {
    FlowTest::SetUp();
    if (fatoracle::RunTool("command -v mkfs.exfat && command -v fsck.exfat && command -v blkid").exitCode != 0)
      GTEST_SKIP() << "exfatprogs and blkid are needed";
    // As the login page finds it: the disk found, the module handed over, a user's password.
    ASSERT_EQ(appcore::SearchDisk(*session, appcore::StartSearch(session->Policy())).result,
              appcore::SearchResult::kFound);
    ASSERT_EQ(ModuleStatus(Verify_Pin, deploy::Get().factoryPassword), 0);
    ASSERT_EQ(ModuleStatus(Change_Pin, "Secret-99"), 0);
    ASSERT_EQ(appcore::SetHiddenPassword(session->Letter(), "Secret-99"), 0u);
    port.Clear();
  }
  void TearDown() override {
    monitor.reset();
    FlowTest::TearDown();
  }

  void StartMonitor() {
    monitor = std::make_unique<appcore::DeviceMonitor>(*session, nullptr);
    monitor->Start();
  }

  using PinCommand = unsigned (*)(char, const unsigned char*, unsigned, ResponsePacket*);
  // The module's status for a PIN command, -1 when the exchange failed.
  int ModuleStatus(PinCommand command, const std::string& pin) {
    ResponsePacket rp{};
    const unsigned r = command(session->Letter(), reinterpret_cast<const unsigned char*>(pin.data()),
                               static_cast<unsigned>(pin.size()), &rp);
    return r == 0 ? rp.CMDExecuteStatus : -1;
  }

  std::string HiddenPassword() {
    std::array<unsigned char, appcore::kHiddenPasswordBytes> record{};
    EXPECT_EQ(appcore::GetHiddenInfo(session->Letter(), record.data(), appcore::kHiddenPassword), 0u);
    return std::string(reinterpret_cast<const char*>(record.data()), strnlen(reinterpret_cast<const char*>(record.data()), record.size()));
  }

  bool SecureUnitShown() const {
    for (const auto& u : host->Units())
      if (u.disk == number && u.kind == emu::kUnitSecure) return true;
    return false;
  }

  // Opens or closes the secure unit as the test's own step (no monitor runs then) and waits for
  // the disk to come back.
  void SwitchUnits(unsigned char action) {
    ASSERT_EQ(SwitchDiskForAuthKeyByLetterA_ArdenoAPI(CdRomLetter(), 254, action), 0u);
    ASSERT_TRUE(host->WaitIdle());
    session->SetLetter(CdRomLetter());
  }

  // What the secure unit's first partition holds, in clear, as a file the tools can read.
  std::filesystem::path SecurePartition() {
    const auto file = dir / "security.img";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    for (uint64_t at = kPartitionStart; at < disk->UnitBytes(kSecureLun); at += chunk.size()) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), disk->UnitBytes(kSecureLun) - at));
      EXPECT_EQ(disk->ReadUnit(kSecureLun, at, chunk.data(), n), 0u);
      out.write(chunk.data(), n);
    }
    return file;
  }

  // Every way out leaves the hand-over free and the monitoring as it was.
  void ExpectHandOverReleased() {
    EXPECT_FALSE(session->checkDevStatus.load());
    EXPECT_FALSE(session->resetInProgress.load());
    EXPECT_TRUE(session->searchEvent.IsGiven());
  }

  std::unique_ptr<appcore::DeviceMonitor> monitor;
};

TEST_F(ResetTest, WipesModuleKeyAndPasswordFormatsTheSecureUnitAndClosesItAgain) {
  // Old data on the secure unit.
  SwitchUnits(1);
  std::vector<char> old(512, 0x5A);
  ASSERT_EQ(disk->WriteUnit(kSecureLun, kOldDataOffset, old.data(), 512), 0u);
  SwitchUnits(2);
  const uint32_t generation = disk->State().dekGeneration;

  StartMonitor();
  const auto outcome = appcore::RunFactoryReset(*session);
  EXPECT_EQ(outcome.result, 0u);
  EXPECT_FALSE(outcome.diskLost);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextFormatSucceeded});
  const auto progress = port.ProgressReports();
  EXPECT_EQ(progress, (std::vector<int>{35, 60, 80, 90, 100})) << "the drive format's percentages";
  ExpectHandOverReleased();
  EXPECT_EQ(session->resetStep.Get(), 3);
  monitor.reset();

  // The disk as the next start finds it: units closed, module and disk on the factory password.
  EXPECT_EQ(session->Letter(), CdRomLetter());
  EXPECT_FALSE(SecureUnitShown());
  bool locked = false;
  ASSERT_EQ(appcore::GetLockStatus(session->Letter(), locked), 0u);
  EXPECT_TRUE(locked);
  EXPECT_EQ(ModuleStatus(Verify_Pin, deploy::Get().factoryPassword), 0);
  EXPECT_EQ(HiddenPassword(), deploy::Get().factoryPassword);
  EXPECT_EQ(disk->State().dekGeneration, generation + 1);

  SwitchUnits(1);
  std::vector<char> now(512);
  ASSERT_EQ(disk->ReadUnit(kSecureLun, kOldDataOffset, now.data(), 512), 0u);
  EXPECT_NE(now, old) << "the old key's data is unreadable";
  const auto partition = SecurePartition();
  const auto probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(partition));
  EXPECT_NE(probe.output.find("LABEL=\"Security\""), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;
  const auto fsck = fatoracle::RunTool("fsck.exfat -n " + fatoracle::Quoted(partition));
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

TEST_F(ResetTest, SecureUnitOpenAlreadyIsFormattedWithoutWaitingForAReturnThatNeverComes) {
  // The user logged in earlier and the unit stayed open: opening it again re-enumerates nothing.
  SwitchUnits(1);
  ASSERT_TRUE(SecureUnitShown());
  StartMonitor();
  const auto outcome = appcore::RunFactoryReset(*session);
  EXPECT_EQ(outcome.result, 0u);
  EXPECT_FALSE(outcome.diskLost);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextFormatSucceeded});
  ExpectHandOverReleased();
  monitor.reset();
  EXPECT_FALSE(SecureUnitShown()) << "closed again at the end";
  SwitchUnits(1);
  const auto probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(SecurePartition()));
  EXPECT_NE(probe.output.find("TYPE=\"exfat\""), std::string::npos) << probe.output;
}

TEST_F(ResetTest, TableWithoutASecureUnitSucceedsWithoutAFormat) {
  std::string error;
  ASSERT_TRUE(disk->Update([](emu::DiskState& s) { s.luns.resize(2); }, error)) << error;
  StartMonitor();
  const auto outcome = appcore::RunFactoryReset(*session);
  EXPECT_EQ(outcome.result, 0u);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextFormatSucceeded});
  EXPECT_TRUE(port.ProgressReports().empty());
  EXPECT_EQ(HiddenPassword(), deploy::Get().factoryPassword);
  ExpectHandOverReleased();
}

TEST_F(ResetTest, DriveFormatFailingWithOneAsksForAdministratorRights) {
  std::string error;
  ASSERT_TRUE(disk->Update([](emu::DiskState& s) { s.luns[kSecureLun].attribute |= emu::kAttrWriteProtect; }, error))
      << error;
  StartMonitor();
  const auto outcome = appcore::RunFactoryReset(*session);
  EXPECT_EQ(outcome.result, 1u);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextNeedAdministrator});
  EXPECT_FALSE(outcome.diskLost);
  ExpectHandOverReleased();
}

// A failing step shows its text and runs no later step; the key changes before a refused wipe is
// reported, never before a wipe that was not answered.
TEST_F(ResetTest, EachFailingStepShowsItsTextAndStops) {
  struct Case {
    const char* name;
    std::function<void(emu::Disk&)> fault;
    unsigned result;
    int text;
    bool keyChanged;
  };
  auto failCommand = [](const char* command) {
    return [command](emu::Disk& d) {
      emu::FaultRule rule;
      rule.type = emu::FaultType::kTransferFailure;
      rule.command = command;
      d.Faults().Add(rule);
    };
  };
  const Case cases[] = {
      {"wipe not answered",
       [](emu::Disk& d) {
         emu::FingerprintFaults f;
         f.neverAnswers = true;
         d.Module().SetFaults(f);
       },
       2010, appcore::kTextFormatFailed, false},
      {"wipe refused",
       [](emu::Disk& d) {
         emu::FingerprintFaults f;
         f.refuseCommand = emu::fpcmd::kFormat;
         d.Module().SetFaults(f);
       },
       1, appcore::kTextFormatFailed, true},
      {"status not read", failCommand("status-read"), 0, appcore::kTextGetDekFailed, false},
      {"key not set", failCommand("dek-set"), 0, appcore::kTextSetDekFailed, false},
      {"password not written", failCommand("hidden-write"), 0, appcore::kTextResetPasswordFailed, true},
      {"units not opened", failCommand("switch"), 0, appcore::kTextOpenSecureFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk->Faults().Clear();
    Module().SetFaults({});
    port.Clear();
    const uint32_t generation = disk->State().dekGeneration;
    c.fault(*disk);
    const auto outcome = appcore::RunFactoryReset(*session);
    if (c.result != 0) {
      EXPECT_EQ(outcome.result, c.result);
    } else {
      EXPECT_NE(outcome.result, 0u);
    }
    EXPECT_EQ(port.Texts(), std::vector<int>{c.text});
    EXPECT_EQ(disk->State().dekGeneration != generation, c.keyChanged);
    EXPECT_FALSE(SecureUnitShown());
    ExpectHandOverReleased();
  }
}

// The disk unplugged while it re-enumerates after the units were opened: the reset ends with a
// clear message, said once, within its bound.
class UnpluggedResetTest : public ResetTest {
 protected:
  // Unplugs the disk at the first pause taken once the reset step is `step`.
  void RunUnpluggingAtStep(int step) {
    std::string error;
    // Long enough that a disk unplugged at step 1 has not come back yet.
    ASSERT_TRUE(disk->Update([](emu::DiskState& s) { s.reenumerateMs = 1000; }, error)) << error;
    std::atomic<bool> unplugged{false};
    clock->SetSleepHook([this, step, &unplugged](plat::Clock::Duration d) {
      if (session->resetStep.Get() == step && session->checkDevStatus && !unplugged.exchange(true)) {
        if (step == 3) host->WaitIdle(2000);  // the disk is back and the worker searches
        host->Unplug(number);
      }
      if (d >= 100ms) host->WaitIdle(2000);
    });
    StartMonitor();
    const auto start = clock->Elapsed();
    const auto outcome = appcore::RunFactoryReset(*session);
    EXPECT_TRUE(unplugged.load());
    EXPECT_TRUE(outcome.diskLost);
    EXPECT_EQ(outcome.result, 2u);
    EXPECT_LT(clock->Elapsed() - start, 3min);
    // The monitor's worker may say the message after the reset has returned: judge once it ended.
    monitor->WaitWorker();
    EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDeviceDisconnected}) << "said once";
    ExpectHandOverReleased();
    monitor.reset();
    clock->SetSleepHook(nullptr);
  }
};

TEST_F(UnpluggedResetTest, BeforeTheDiskCameBackTheWaitForItEnds) {
  RunUnpluggingAtStep(1);
  EXPECT_EQ(session->resetStep.Get(), 1) << "no worker ever took the disk";
}

TEST_F(UnpluggedResetTest, WhileTheWorkerSearchesItsMessageIsTheOnlyOne) {
  RunUnpluggingAtStep(3);
  EXPECT_EQ(session->Letter(), 0);
}

TEST(ResetRights, TheWindowsProgramNeedsAdministratorRights) {
  struct Case {
    appcore::ProgramPolicy policy;
    bool elevated;
    bool granted;
  };
  const Case cases[] = {{appcore::WindowsProgramPolicy(), false, false},
                        {appcore::WindowsProgramPolicy(), true, true},
                        {appcore::GtkProgramPolicy(), false, true}};
  for (const Case& c : cases) {
    testsupport::ScriptedPort port;
    appcore::AppSession session(port, c.policy);
    EXPECT_EQ(appcore::ResetRightsGranted(session, c.elevated), c.granted);
    EXPECT_EQ(port.Texts(), c.granted ? std::vector<int>{} : std::vector<int>{appcore::kTextNeedAdministrator});
  }
}

class GtkResetTest : public ResetTest {
 protected:
  appcore::ProgramPolicy Policy() const override { return appcore::GtkProgramPolicy(); }
};

TEST_F(GtkResetTest, FollowsTheDiskItselfWithItsProgressStepsAndEndsWithABridgeReset) {
  const auto outcome = appcore::RunFactoryReset(*session);
  EXPECT_EQ(outcome.result, 0u);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextFormatSucceeded});
  EXPECT_EQ(port.Statuses(), (std::vector<int>{appcore::kTextConnecting, appcore::kTextDeviceConnected}));
  const auto progress = port.ProgressReports();
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), 100);
  for (const int step : {5, 21, 46, 79, 95, 98})
    EXPECT_NE(std::find(progress.begin(), progress.end(), step), progress.end()) << step;
  ExpectHandOverReleased();
  const auto trace = host->Trace()->Lines();
  EXPECT_NE(std::find_if(trace.begin(), trace.end(),
                         [](const std::string& l) { return l.find("soft reset") != std::string::npos; }),
            trace.end());
  EXPECT_EQ(session->Letter(), CdRomLetter());
  EXPECT_TRUE(session->moduleSwitched.load()) << "handed over again after the bridge reset";
  EXPECT_EQ(ModuleStatus(Verify_Pin, deploy::Get().factoryPassword), 0);
  EXPECT_EQ(HiddenPassword(), deploy::Get().factoryPassword);
  EXPECT_FALSE(SecureUnitShown());
  SwitchUnits(1);
  const auto probe = fatoracle::RunTool("blkid " + fatoracle::Quoted(SecurePartition()));
  EXPECT_NE(probe.output.find("LABEL=\"Security\""), std::string::npos) << probe.output;
}

TEST_F(GtkResetTest, EraseThatFailsIsReportedNotTakenForDone) {
  std::string error;
  ASSERT_TRUE(disk->Update([](emu::DiskState& s) { s.luns[kSecureLun].attribute |= emu::kAttrWriteProtect; }, error))
      << error;
  const auto outcome = appcore::RunFactoryReset(*session);
  EXPECT_NE(outcome.result, 0u);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextFormatFailed});
  const auto progress = port.ProgressReports();
  EXPECT_LT(progress.back(), 80) << "no step after the failed erase";
  ExpectHandOverReleased();
}

TEST_F(GtkResetTest, DiskUnpluggedAfterTheUnitsOpenedEndsWithTheProgramsRemovalMessage) {
  std::atomic<bool> unplugged{false};
  // The first whole-second pause after the switch: the disk is gone before the secure unit shows.
  clock->SetSleepHook([this, &unplugged](plat::Clock::Duration d) {
    const auto progress = port.ProgressReports();
    if (d == 1s && !progress.empty() && progress.back() >= 6 && !unplugged.exchange(true)) host->Unplug(number);
  });
  const auto outcome = appcore::RunFactoryReset(*session);
  clock->SetSleepHook(nullptr);
  EXPECT_TRUE(unplugged.load());
  EXPECT_TRUE(outcome.diskLost);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextConnectFailed});
  ExpectHandOverReleased();
}

// The search after the bridge reset says that it is connecting while it looks; a disk that does not
// come back is reported as gone, never as a reset that succeeded.
TEST_F(GtkResetTest, DiskThatDoesNotComeBackAfterTheBridgeResetIsReportedGone) {
  // The last pause before 100 %: the disk is gone before the search starts.
  clock->SetSleepHook([this](plat::Clock::Duration d) {
    const auto progress = port.ProgressReports();
    if (d == 500ms && !progress.empty() && progress.back() == 98) host->Unplug(number);
    if (d >= 100ms) host->WaitIdle(2000);  // the re-enumerations before it finish as usual
  });
  const auto outcome = appcore::RunFactoryReset(*session);
  clock->SetSleepHook(nullptr);
  EXPECT_EQ(port.ProgressReports().back(), 100);
  EXPECT_TRUE(outcome.diskLost);
  EXPECT_EQ(port.Statuses(), (std::vector<int>{appcore::kTextConnecting, appcore::kTextDeviceMissing}));
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextConnectFailed});
}

}  // namespace
}  // namespace flowtest
