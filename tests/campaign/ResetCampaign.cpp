// The factory reset in both programs' styles, failed at each of its commands. A reset that says
// it succeeded leaves the factory password and a secure unit whose old data is gone; one that
// says it failed leaves a disk that one of the two passwords opens, and running it again
// completes it.
#include <memory>

#include "Campaign.h"
#include "Deploy/Deployment.h"
#include "Device/DeviceMonitor.h"
#include "Flows/FactoryReset.h"
#include "Flows/Setup.h"

namespace campaign {
namespace {

constexpr const char* kPassword = "Secret12";

class ResetCampaign : public CampaignTest {
 protected:
  void TearDown() override {
    monitor.reset();
    CampaignTest::TearDown();
  }
  void Prepare() override {
    Pair(kPassword, flowtest::IdOf(0x31, 3));
    WriteData();
    keyBefore = disk->State().dekGeneration;
  }
  appcore::ResetOutcome Reset() {
    port.Clear();
    if (session->Policy().resetStyle != appcore::ProgramPolicy::ResetStyle::kGtk) {
      monitor = std::make_unique<appcore::DeviceMonitor>(*session, nullptr);
      monitor->Start();
    }
    const auto outcome = appcore::RunFactoryReset(*session);
    monitor.reset();
    return outcome;
  }
  std::string Flow() override {
    const auto outcome = Reset();
    return (outcome.result == 0 ? "done/" : "failed/") + std::to_string(outcome.result);
  }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    const std::string& factory = deploy::Get().factoryPassword;
    // The program's start: the set-up brings disk and module into line (every question OK).
    port.Answer({appcore::Answer::kOk, appcore::Answer::kOk, appcore::Answer::kOk});
    if (appcore::RunSetup(*session).endProgram) wrong.push_back("the set-up at the next start ends the program");
    const bool keyKept = disk->State().dekGeneration == keyBefore;
    const bool withUser = LogsIn(kPassword);
    const bool withFactory = LogsIn(factory);
    if (withUser == withFactory) {
      wrong.push_back(withUser ? "both passwords open the disk" : "neither password opens the disk");
      return;
    }
    if (said.rfind("done/", 0) == 0) {
      if (!withFactory) wrong.push_back("said reset, yet the factory password does not open the disk");
      if (DataIntact()) wrong.push_back("said reset, yet the old data reads back");
      return;
    }
    if (keyKept && !DataIntact()) wrong.push_back("the key was kept, yet the data does not read back");
    // Running the reset again completes it.
    const auto lockOutcome = appcore::Lock(*session);
    if (lockOutcome.letter != 0) session->SetLetter(lockOutcome.letter);
    const auto again = Reset();
    if (again.result != 0) {
      wrong.push_back("running the reset again fails with " + std::to_string(again.result));
      return;
    }
    if (!LogsIn(factory)) wrong.push_back("after the second reset the factory password does not open the disk");
  }
  // The reset formats the module: its count of wrong entries starts again anyway.
  void AfterFlow(std::vector<std::string>&) override {}

  std::unique_ptr<appcore::DeviceMonitor> monitor;
  uint32_t keyBefore = 0;
};

class GtkResetCampaign : public ResetCampaign {
 protected:
  appcore::ProgramPolicy Policy() const override { return appcore::GtkProgramPolicy(); }
};

TEST_F(ResetCampaign, EveryCommandEveryFault) { Enumerate("factory reset, Windows"); }
TEST_F(GtkResetCampaign, EveryCommandEveryFault) { Enumerate("factory reset, GTK"); }

}  // namespace
}  // namespace campaign
