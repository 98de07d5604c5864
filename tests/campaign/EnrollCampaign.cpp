// Recording a fingerprint and naming it, failed at each command. The page's list afterwards (what
// it started from plus what the enrollment reports) must be what the module stores.
#include "Campaign.h"
#include "Fingerprint/Enrollment.h"

namespace campaign {
namespace {

constexpr const char* kPassword = "Secret12";
constexpr const char* kName = "Index";

class EnrollCampaign : public CampaignTest {
 protected:
  void Prepare() override { PrepareSlots(kPassword, 1, list); }
  // Records until the worker ends, then names. The programs wait for the module without a limit
  // and the user ends a recording that never moves with the page's cancel: after two minutes
  // here, and the cancel must end it within one more.
  appcore::EnrollResult Enroll() {
    appcore::Enrollment enrollment(*session, list);
    enrollment.Start();
    ended = enrollment.WaitEnd(2min);
    if (!ended) {
      enrollment.Press(kName);
      ended = enrollment.WaitEnd(1min);
    }
    unsettled = enrollment.State().unsettled;
    if (enrollment.State().phase == appcore::EnrollPhase::kCompleted || enrollment.State().slot != 0)
      enrollment.Close(kName);
    return enrollment.Result();
  }
  std::string Flow() override {
    result = Enroll();
    if (result.slot != 0) list.Record(result.slot - 1, result.named ? result.name : std::string());
    if (unsettled) return "unsettled/" + std::to_string(result.slot);
    return (result.slot != 0 ? "recorded/" : "not-recorded/") + std::to_string(result.slot) +
           (result.named ? "/named" : "/unnamed");
  }
  void AfterFlow(std::vector<std::string>& wrong) override {
    CampaignTest::AfterFlow(wrong);
    if (!ended) wrong.push_back("the recording did not end after the cancel");
    // Unsettled: the page knows it no longer knows the slots and reads them again.
    if (!unsettled) CompareSlots(list, false, wrong);
    const auto stored = Module().Inspect().slots;
    if (result.named && (result.slot == 0 || stored[result.slot - 1].name != kName))
      wrong.push_back("said named, yet the module has another name");
  }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    (void)said;
    if (!LogsIn(kPassword)) {
      wrong.push_back("the password does not open the disk at the next start");
      return;
    }
    if (result.slot != 0) return;
    // Running it again records one.
    list = appcore::SlotList();
    if (appcore::ReadSlotList(session->Letter(), list) != 0u) {
      wrong.push_back("the slot list cannot be read at the next start");
      return;
    }
    const int before = list.OccupiedCount();
    if (Enroll().slot == 0) wrong.push_back("recording again does not record");
    appcore::SlotList after;
    if (appcore::ReadSlotList(session->Letter(), after) != 0u || after.OccupiedCount() != before + 1)
      wrong.push_back("recording again does not store one more print");
  }

  appcore::SlotList list;
  appcore::EnrollResult result;
  bool ended = true;
  bool unsettled = false;
};

TEST_F(EnrollCampaign, EveryCommandEveryFault) { Enumerate("enrollment"); }

}  // namespace
}  // namespace campaign
