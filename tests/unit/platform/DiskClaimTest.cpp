// The machine-wide disk claim on Linux: a lock file in the lock folder, held by its process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "Lock/DiskClaim.h"
#include "TempDir.h"

namespace {

class DiskClaimTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZARNET_LOCK_DIR", dir.path().c_str(), 1); }
  void TearDown() override { unsetenv("ZARNET_LOCK_DIR"); }

  plat::ClaimResult Claim(const std::string& key, std::unique_ptr<plat::DiskClaim>& held) {
    plat::ClaimResult result = plat::ClaimResult::kFailed;
    uint32_t error = 0;
    held = plat::ClaimDisk(key, result, error);
    EXPECT_EQ(held != nullptr, result == plat::ClaimResult::kClaimed);
    return result;
  }

  testsupport::TempDir dir;
};

TEST_F(DiskClaimTest, OneClaimPerKeyUntilItEnds) {
  EXPECT_EQ(plat::DiskClaimFolder(), dir.path());
  std::unique_ptr<plat::DiskClaim> first, again, other;
  ASSERT_EQ(Claim("SN-0001-5E0C0001", first), plat::ClaimResult::kClaimed);
  EXPECT_EQ(Claim("SN-0001-5E0C0001", again), plat::ClaimResult::kInUse);
  EXPECT_EQ(Claim("SN-0002-5E0C0002", other), plat::ClaimResult::kClaimed);
  first.reset();
  EXPECT_EQ(Claim("SN-0001-5E0C0001", again), plat::ClaimResult::kClaimed);
}

TEST_F(DiskClaimTest, KeyBecomesAFileNameInsideTheFolder) {
  std::unique_ptr<plat::DiskClaim> held;
  ASSERT_EQ(Claim("../a b/c", held), plat::ClaimResult::kClaimed);
  EXPECT_TRUE(std::filesystem::exists(dir / "zarnet-disk-___a_b_c.lock"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(DiskClaimTest, MissingFolderFailsWithTheSystemError) {
  setenv("ZARNET_LOCK_DIR", (dir / "absent").c_str(), 1);
  plat::ClaimResult result = plat::ClaimResult::kClaimed;
  uint32_t error = 0;
  EXPECT_EQ(plat::ClaimDisk("SN-1", result, error), nullptr);
  EXPECT_EQ(result, plat::ClaimResult::kFailed);
  EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
}

TEST_F(DiskClaimTest, ClaimOfAnotherProcessHoldsUntilThatProcessEndsEvenByKill) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    plat::ClaimResult result = plat::ClaimResult::kFailed;
    uint32_t error = 0;
    auto held = plat::ClaimDisk("SN-CHILD", result, error);
    const char answer = result == plat::ClaimResult::kClaimed ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    pause();  // holds the claim until killed
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 'y');

  std::unique_ptr<plat::DiskClaim> mine;
  EXPECT_EQ(Claim("SN-CHILD", mine), plat::ClaimResult::kInUse);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Claim("SN-CHILD", mine), plat::ClaimResult::kClaimed);
}

}  // namespace
