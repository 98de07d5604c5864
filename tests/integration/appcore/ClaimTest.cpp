// One program per disk: the claim is named by the disk's identity, read from the disk.
#include <cstdlib>

#include "Device/DiskClaim.h"
#include "FlowFixture.h"

namespace flowtest {
namespace {

// Each test points ZARNET_LOCK_DIR at its own temporary folder, so its claims land there. TearDown
// removes the variable before the base teardown.
class ClaimTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    setenv("ZARNET_LOCK_DIR", locks.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARNET_LOCK_DIR");
    FlowTest::TearDown();
  }
  // Searches the host's units for the given disk and kind, and returns 0 when none matches.
  char LetterOf(uint32_t disk, uint8_t kind) const {
    for (const auto& u : host->Units())
      if (u.disk == disk && u.kind == kind) return u.letter;
    return 0;
  }
  testsupport::TempDir locks;
};

TEST_F(ClaimTest, SecondClaimOfOneDiskIsRefusedWhateverUnitNamesItUntilTheFirstEnds) {
  auto first = appcore::ClaimDisk(*session, CdRomLetter());
  ASSERT_EQ(first.status, appcore::ClaimStatus::kClaimed) << first.error << " " << first.systemError;
  // The key is the disk's serial text plus a fixed suffix, so it follows the disk, not the letter
  // used to reach it.
  EXPECT_EQ(first.key, disk->State().base.serialText + "-5E0C0001");

  // The public unit's letter names the same disk.
  auto second = appcore::ClaimDisk(*session, LetterOf(number, emu::kUnitPublic));
  EXPECT_EQ(second.status, appcore::ClaimStatus::kInUse);
  EXPECT_EQ(second.text, 143);
  EXPECT_EQ(second.claim, nullptr);

  // Resetting the handle releases the claim, so the next claim of the same disk succeeds.
  first.claim.reset();  // the owner ends
  EXPECT_EQ(appcore::ClaimDisk(*session, CdRomLetter()).status, appcore::ClaimStatus::kClaimed);
}

TEST_F(ClaimTest, TwoDisksAreClaimedApart) {
  std::string error;
  emu::DiskState fresh = emu::FactoryState(2);
  const uint32_t other = host->AddDisk(dir / "disk2", &fresh, error);
  ASSERT_NE(other, 0u) << error;
  host->Plug(other);
  host->WaitIdle();
  auto a = appcore::ClaimDisk(*session, CdRomLetter());
  auto b = appcore::ClaimDisk(*session, LetterOf(other, emu::kUnitCdRom));
  EXPECT_EQ(a.status, appcore::ClaimStatus::kClaimed);
  EXPECT_EQ(b.status, appcore::ClaimStatus::kClaimed);
  // Different disks have different serial texts and therefore distinct keys.
  EXPECT_NE(a.key, b.key);
}

TEST_F(ClaimTest, ADiskThatCannotBeReadIsNotClaimed) {
  // A letter through which no disk can be read fails with a nonzero error and leaves the key
  // empty.
  const auto none = appcore::ClaimDisk(*session, 'Y');
  EXPECT_EQ(none.status, appcore::ClaimStatus::kFailed);
  EXPECT_NE(none.error, 0u);
  EXPECT_EQ(none.text, 128);
  EXPECT_TRUE(none.key.empty());
}

}  // namespace
}  // namespace flowtest
