// The main window's start on the emulated disk: claim, search, set-up and first page.
#include <filesystem>

#include "Device/DiskClaim.h"
#include "FlowFixture.h"
#include "Flows/StartUp.h"

namespace flowtest {
namespace {

namespace fs = std::filesystem;
using appcore::Answer;

// Each start test points the lock directory at its own temporary folder through an environment
// variable.
class StartUpTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    // A last argument of 1 makes setenv overwrite any value already set.
    setenv("ZARNET_LOCK_DIR", dir.path().c_str(), 1);
    fs::create_directories(dir / "temp");
    // Texts are read from dir/texts and settings go below dir/temp, which must exist before this.
    places = {dir / "texts", appcore::SettingsFolderIn(dir / "temp")};
  }
  void TearDown() override {
    // The variable is removed before the base tear-down, so no later test sees this folder.
    unsetenv("ZARNET_LOCK_DIR");
    FlowTest::TearDown();
  }
  appcore::AgreementPlaces places;
  appcore::PlainIniFile ini;
};

// The set-up question is answered OK, so the fresh disk is set up and the first page is the
// agreement. The claim is then released so the second session can claim the disk.
TEST_F(StartUpTest, NewDiskIsInitialisedAfterTheQuestionThenTheAgreementThenTheLogin) {
  port.Answer({Answer::kOk});
  auto first = appcore::StartProgram(*session, places, ini);
  EXPECT_EQ(first.result, appcore::StartResult::kFirstPage);
  EXPECT_EQ(first.page, appcore::FirstPage::kAgreement);
  EXPECT_EQ(first.setup.state, appcore::SetupState::kFresh);
  EXPECT_NE(first.claim, nullptr);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextInitBoth});
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceConnected});
  EXPECT_EQ(session->Letter(), CdRomLetter());
  first.claim.reset();

  // The next start of the program: disk and module paired, the agreement accepted meanwhile.
  ASSERT_TRUE(appcore::StoreAgreementAccepted(session->Policy(), places, ini));
  port.Clear();
  appcore::AppSession again(port, Policy());
  const auto second = appcore::StartProgram(again, places, ini);
  EXPECT_EQ(second.result, appcore::StartResult::kFirstPage);
  EXPECT_EQ(second.page, appcore::FirstPage::kLogin);
  EXPECT_EQ(second.setup.state, appcore::SetupState::kPaired);
  EXPECT_TRUE(port.Texts().empty()) << "a paired disk asks nothing";
}

// A claim held by another session stops the start with the in-use text. The session is left
// without a letter and the module is never connected.
TEST_F(StartUpTest, DiskHeldByAnotherProgramEndsTheStartWithText143AndNoCommandToTheModule) {
  appcore::AppSession other(port, Policy());
  auto held = appcore::ClaimDisk(other, CdRomLetter());
  ASSERT_EQ(held.status, appcore::ClaimStatus::kClaimed);
  const auto start = appcore::StartProgram(*session, places, ini);
  EXPECT_EQ(start.result, appcore::StartResult::kInUse);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDiskInUse});
  EXPECT_EQ(session->Letter(), 0);
  EXPECT_FALSE(Module().Inspect().connected) << "the module was not handed to this program";
}

// With the disk unplugged, StartProgram shows the missing text both as a message and as a status.
// FindAndClaimDisk on GTK, or with tellNoDisk false, sets only the status.
TEST_F(StartUpTest, NoDiskShowsText5AndDecliningTheSetUpEndsWithNothingChanged) {
  host->Unplug(number);
  host->WaitIdle();
  EXPECT_EQ(appcore::StartProgram(*session, places, ini).result, appcore::StartResult::kNoDisk);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDeviceMissing});
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceMissing});

  // The GTK program's search window ends the program without a message.
  port.Clear();
  appcore::AppSession gtk(port, appcore::GtkProgramPolicy());
  EXPECT_EQ(appcore::FindAndClaimDisk(gtk).result, appcore::StartResult::kNoDisk);
  EXPECT_TRUE(port.Texts().empty());
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceMissing});

  // The Windows program's search window tells it itself once it has closed.
  port.Clear();
  appcore::AppSession quiet(port, Policy());
  EXPECT_EQ(appcore::FindAndClaimDisk(quiet, /*tellNoDisk=*/false).result, appcore::StartResult::kNoDisk);
  EXPECT_TRUE(port.Texts().empty());
  EXPECT_EQ(port.Statuses(), std::vector<int>{appcore::kTextDeviceMissing});

  host->Plug(number);
  host->WaitIdle();
  port.Clear();
  // After the disk is plugged back, Cancel to the set-up question ends the start as declined, and
  // the module is not paired.
  port.Answer({Answer::kCancel});
  appcore::AppSession again(port, Policy());
  const auto declined = appcore::StartProgram(again, places, ini);
  EXPECT_EQ(declined.result, appcore::StartResult::kEnd);
  EXPECT_EQ(declined.setup.state, appcore::SetupState::kDeclined);
  EXPECT_EQ(Module().Inspect().moduleId[0], 0) << "the module was not paired";
}

}  // namespace
}  // namespace flowtest
