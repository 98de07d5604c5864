// The set-up of a factory-new disk and of a disk whose module is new, failed at each of their
// commands. Afterwards disk and module must be paired (same module ID, PIN equal to the disk
// password) or the next start's set-up must get them there.
#include "Campaign.h"
#include "Deploy/Deployment.h"
#include "Flows/Setup.h"

namespace campaign {
namespace {

constexpr const char* kPassword = "Secret12";

std::string Label(const appcore::SetupOutcome& o) {
  switch (o.state) {
    case appcore::SetupState::kPaired: return "paired";
    case appcore::SetupState::kFresh: return "fresh";
    case appcore::SetupState::kDeclined: return "declined";
    case appcore::SetupState::kModuleSilent: return "module-silent";
    case appcore::SetupState::kFailed: return "failed";
  }
  return "?";
}

class SetupCampaign : public CampaignTest {
 protected:
  std::string Flow() override {
    // Every question is answered OK (the user agrees to initialise); unasked answers are dropped.
    port.Answer({appcore::Answer::kOk, appcore::Answer::kOk, appcore::Answer::kOk});
    const auto outcome = appcore::RunSetup(*session);
    return Label(outcome) + "/" + std::to_string(outcome.error);
  }
  // Disk and module as the set-up leaves them: the IDs equal and initialised, and `password`
  // both the disk password and the module's PIN.
  void ExpectPaired(const std::string& password, const char* when, std::vector<std::string>& wrong) {
    if (ModuleIdNow()[0] == 0 || DiskId() != ModuleIdNow()) wrong.push_back(std::string("module IDs differ ") + when);
    if (DiskPassword() != password) wrong.push_back(std::string("disk password is not the expected one ") + when);
    if (!PinIs(password)) wrong.push_back(std::string("module PIN differs from the disk password ") + when);
  }
  // Said done: paired now. Else the next start's set-up completes it.
  void CheckSetup(const std::string& said, const std::string& password, std::vector<std::string>& wrong) {
    const bool done = said.rfind("paired/", 0) == 0 || said.rfind("fresh/", 0) == 0;
    if (done) {
      ExpectPaired(password, "though the set-up said done", wrong);
      return;
    }
    port.Answer({appcore::Answer::kOk, appcore::Answer::kOk, appcore::Answer::kOk});
    const auto again = appcore::RunSetup(*session);
    if (again.endProgram) {
      wrong.push_back("the set-up at the next start does not complete (" + Label(again) + ")");
      return;
    }
    ExpectPaired(password, "after the set-up ran again", wrong);
  }
};

class NewDiskCampaign : public SetupCampaign {
 protected:
  void Prepare() override {}
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    CheckSetup(said, deploy::Get().factoryPassword, wrong);
  }
};

class NewModuleCampaign : public SetupCampaign {
 protected:
  void Prepare() override {
    const flowtest::Id id = flowtest::IdOf(0x41, 4);
    WriteDisk(kPassword, &id);  // the module stays factory-new
    WriteData();
  }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    CheckSetup(said, kPassword, wrong);
    if (!LogsIn(kPassword)) {
      wrong.push_back("the disk password does not open the disk");
      return;
    }
    if (!DataIntact()) wrong.push_back("data written before the set-up does not read back");
  }
};

TEST_F(NewDiskCampaign, EveryCommandEveryFault) { Enumerate("set-up, new disk"); }
TEST_F(NewModuleCampaign, EveryCommandEveryFault) { Enumerate("set-up, new module"); }

}  // namespace
}  // namespace campaign
