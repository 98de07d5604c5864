// The password change failed at each of its commands.
#include "Campaign.h"
#include "Flows/PasswordChange.h"

namespace campaign {
namespace {

using appcore::PasswordChangeResult;

constexpr const char* kOld = "Secret12";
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
  void Prepare() override {
    Pair(kOld, flowtest::IdOf(0x71, 7));
    WriteData();
  }
  std::string Flow() override {
    const auto outcome = appcore::ChangePassword(*session, kOld, kNew, kNew);
    return Label(outcome.result) + "/" + std::to_string(outcome.text);
  }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    const std::string opened = CheckAccess(kOld, kNew, wrong);
    if (opened.empty()) return;
    const bool changed = said.rfind("changed/", 0) == 0;
    // "unconfirmed" tells the user to try the new password and then the old: either may open.
    const bool unchanged = said.rfind("wrong-old/", 0) == 0 || said.rfind("not-changed/", 0) == 0 ||
                           said.rfind("not-stored/", 0) == 0;
    if (changed && opened != kNew) wrong.push_back("said changed, yet the old password opens");
    if (unchanged && opened != kOld) wrong.push_back("said not changed, yet the new password opens");
    if (opened == kOld) {
      // Running the change again completes it.
      const auto again = appcore::ChangePassword(*session, kOld, kNew, kNew);
      if (again.result != PasswordChangeResult::kChanged || DiskPassword() != kNew || !PinIs(kNew))
        wrong.push_back("running the change again does not complete it");
    }
  }
};

TEST_F(PasswordCampaign, EveryCommandEveryFault) { Enumerate("password change"); }

}  // namespace
}  // namespace campaign
