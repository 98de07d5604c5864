// The login (with the unit switch) and the lock, failed at each of their commands.
#include "Campaign.h"

namespace campaign {
namespace {

using appcore::LoginResult;

constexpr const char* kPassword = "Secret12";

// Pairs disk and module with the password and writes data, then runs the password check as the
// flow. AfterFlow records whether the secure unit shows. Check compares that with the flow's claim
// and then requires the same password to open the disk, unchanged, with the data intact.
class LoginCampaign : public CampaignTest {
 protected:
  void Prepare() override {
    Pair(kPassword, flowtest::IdOf(0x61, 6));
    WriteData();
  }
  std::string Flow() override {
    const auto outcome = appcore::CheckPassword(*session, kPassword);
    // The session's letter moves only on a successful login that reports a nonzero letter;
    // otherwise the later checks use the old letter.
    if (outcome.result == LoginResult::kLoggedIn && outcome.letter != 0) session->SetLetter(outcome.letter);
    return (outcome.result == LoginResult::kLoggedIn ? "logged-in/" : "not-logged-in/") + std::to_string(outcome.text);
  }
  void AfterFlow(std::vector<std::string>& wrong) override {
    CampaignTest::AfterFlow(wrong);
    // Snapshot of the unit right after the flow, kept for Check to compare with what the flow
    // said.
    openAfterFlow = SecureUnitShown();
  }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    // rfind(prefix, 0) == 0 is a starts-with test: "logged-in/3" matches, while "not-logged-in/3"
    // does not.
    if (said.rfind("logged-in/", 0) == 0 && !openAfterFlow) wrong.push_back("said logged in, yet the unit is closed");
    if (!LogsIn(kPassword)) {
      wrong.push_back("the password does not open the disk at the next start");
      // Without a working login neither the password nor the data can be checked, so the rest is
      // skipped.
      return;
    }
    if (DiskPassword() != kPassword) wrong.push_back("the disk password changed");
    if (!DataIntact()) wrong.push_back("data written before the flow does not read back");
  }
  bool openAfterFlow = false;
};

// Starts from a logged-in disk, so the lock has an open unit to close. The inherited AfterFlow
// makes openAfterFlow mean that the lock left the unit open.
class LockCampaign : public LoginCampaign {
 protected:
  void Prepare() override {
    LoginCampaign::Prepare();
    ASSERT_TRUE(LogsIn(kPassword));
  }
  std::string Flow() override {
    const auto outcome = appcore::Lock(*session);
    if (outcome.letter != 0) session->SetLetter(outcome.letter);
    return (outcome.locked ? "locked/" : "not-locked/") + std::to_string(outcome.error);
  }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    if (said.rfind("locked/", 0) == 0 && openAfterFlow) wrong.push_back("said locked, yet the unit is open");
    if (SecureUnitShown()) {
      // Running the lock again closes it.
      const auto again = appcore::Lock(*session);
      if (!again.locked || SecureUnitShown()) wrong.push_back("locking again does not close the unit");
      if (again.letter != 0) session->SetLetter(again.letter);
    }
    // An empty said skips the logged-in claim while keeping the password and data checks.
    LoginCampaign::Check("", wrong);
  }
};

TEST_F(LoginCampaign, EveryCommandEveryFault) { Enumerate("login and unlock"); }
TEST_F(LockCampaign, EveryCommandEveryFault) { Enumerate("lock"); }

}  // namespace
}  // namespace campaign
