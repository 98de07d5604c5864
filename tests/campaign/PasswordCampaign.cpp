// The password change failed at each of its commands: a user's change, and the first password
// of a disk that the set-up has just initialised (the agreement's first start leads there).
#include "Campaign.h"
#include "Deploy/Deployment.h"
#include "Flows/PasswordChange.h"
#include "Flows/Setup.h"

namespace campaign {
namespace {

using appcore::PasswordChangeResult;

constexpr const char* kNew = "Newpass9";

std::string Label(PasswordChangeResult r) {
  switch (r) {
    case PasswordChangeResult::kChanged: return "changed";
    case PasswordChangeResult::kRefused: return "refused";
    case PasswordChangeResult::kWrongOld: return "wrong-old";
    case PasswordChangeResult::kNotChanged: return "not-changed";
    case PasswordChangeResult::kNotStored: return "not-stored";
    case PasswordChangeResult::kUnconfirmed: return "unconfirmed";
  }
  return "?";
}

class PasswordCampaign : public CampaignTest {
 protected:
  std::string oldPassword = "Secret12";
  void Prepare() override {
    Pair(oldPassword, flowtest::IdOf(0x71, 7));
    WriteData();
  }
  std::string Flow() override {
    const auto outcome = appcore::ChangePassword(*session, oldPassword, kNew, kNew);
    return Label(outcome.result) + "/" + std::to_string(outcome.text);
  }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    const std::string opened = CheckAccess(oldPassword, kNew, wrong);
    if (opened.empty()) return;
    const bool changed = said.rfind("changed/", 0) == 0;
    // "unconfirmed" tells the user to try the new password and then the old: either may open.
    const bool unchanged = said.rfind("wrong-old/", 0) == 0 || said.rfind("not-changed/", 0) == 0 ||
                           said.rfind("not-stored/", 0) == 0;
    if (changed && opened != kNew) wrong.push_back("said changed, yet the old password opens");
    if (unchanged && opened != oldPassword) wrong.push_back("said not changed, yet the new password opens");
    if (opened == oldPassword) {
      // Running the change again completes it.
      const auto again = appcore::ChangePassword(*session, oldPassword, kNew, kNew);
      if (again.result != PasswordChangeResult::kChanged || DiskPassword() != kNew || !PinIs(kNew))
        wrong.push_back("running the change again does not complete it");
    }
  }
};

// A new disk through the set-up (factory password on both sides), then the first password.
class FirstPasswordCampaign : public PasswordCampaign {
 protected:
  void Prepare() override {
    oldPassword = deploy::Get().factoryPassword;
    port.Answer({appcore::Answer::kOk});
    ASSERT_EQ(appcore::RunSetup(*session).state, appcore::SetupState::kFresh);
    WriteData();
  }
};

TEST_F(PasswordCampaign, EveryCommandEveryFault) { Enumerate("password change"); }
TEST_F(FirstPasswordCampaign, EveryCommandEveryFault) { Enumerate("first start: first password"); }

}  // namespace
}  // namespace campaign
