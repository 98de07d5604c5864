// Renaming and deleting a fingerprint, failed at each of their commands. The page's own list
// (which it keeps up to date itself) must match what the module stores.
#include "Campaign.h"
#include "Fingerprint/SlotPage.h"

namespace campaign {
namespace {

constexpr const char* kPassword = "Secret12";
constexpr const char* kName = "Left thumb";

class SlotCampaign : public CampaignTest {
 protected:
  void Prepare() override { PrepareSlots(kPassword, 2, list); }
  // Where the page's list and the module's slots disagree (unless the flow said it no longer
  // knows them: then the list is read again before it is shown).
  void AfterFlow(std::vector<std::string>& wrong) override {
    CampaignTest::AfterFlow(wrong);
    afterFlow = Module().Inspect().slots;
    if (!unsettled) CompareSlots(list, true, wrong);
  }
  std::string Said(const appcore::SlotChange& change) {
    unsettled = change.unsettled;
    if (change.unsettled) return "unsettled/" + std::to_string(change.text);
    return (change.changed ? "changed/" : "not-changed/") + std::to_string(change.text);
  }
  // The next start: the password still opens the disk, and a change not done is done by running
  // the flow again.
  void CheckAccessAndRerun(std::vector<std::string>& wrong, bool done) {
    if (!LogsIn(kPassword)) wrong.push_back("the password does not open the disk at the next start");
    if (done) return;
    appcore::SlotList now;
    if (appcore::ReadSlotList(session->Letter(), now) != 0u) {
      wrong.push_back("the slot list cannot be read at the next start");
      return;
    }
    list = now;
    if (!Rerun().changed) wrong.push_back("running it again does not complete it");
  }
  virtual appcore::SlotChange Rerun() = 0;

  appcore::SlotList list;
  bool unsettled = false;
  std::array<emu::SlotView, emu::kFingerprintSlots> afterFlow{};
};

class RenameCampaign : public SlotCampaign {
 protected:
  std::string Flow() override { return Said(appcore::SendSlotName(*session, list, 0, kName)); }
  appcore::SlotChange Rerun() override { return appcore::SendSlotName(*session, list, 0, kName); }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    const bool renamed = afterFlow[0].name == kName;
    if (said.rfind("changed/", 0) == 0 && !renamed) wrong.push_back("said renamed, yet the module keeps the old name");
    if (said.rfind("not-changed/", 0) == 0 && renamed) wrong.push_back("said not renamed, yet the module has the name");
    CheckAccessAndRerun(wrong, renamed);
  }
};

class DeleteCampaign : public SlotCampaign {
 protected:
  std::string Flow() override { return Said(appcore::DeleteSlot(*session, list, 0)); }
  appcore::SlotChange Rerun() override { return appcore::DeleteSlot(*session, list, 0); }
  void Check(const std::string& said, std::vector<std::string>& wrong) override {
    const bool deleted = !afterFlow[0].occupied;
    if (said.rfind("changed/", 0) == 0 && !deleted) wrong.push_back("said deleted, yet the module keeps the print");
    if (said.rfind("not-changed/", 0) == 0 && deleted) wrong.push_back("said not deleted, yet the print is gone");
    if (!afterFlow[1].occupied) wrong.push_back("another slot's print is gone");
    CheckAccessAndRerun(wrong, deleted);
  }
};

TEST_F(RenameCampaign, EveryCommandEveryFault) { Enumerate("rename"); }
TEST_F(DeleteCampaign, EveryCommandEveryFault) { Enumerate("delete"); }

}  // namespace
}  // namespace campaign
