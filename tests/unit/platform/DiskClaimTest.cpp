// The machine-wide disk claim on Linux: a lock file in the lock folder, held by its process.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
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

// A child process that takes a claim (the disk's, or a program instance lock), then, when `uid`
// is not -1, becomes that user; it holds the claim until killed. 'y' when it got the claim.
pid_t HoldInChild(const std::function<std::unique_ptr<plat::DiskClaim>(plat::ClaimResult&, uint32_t&)>& claim,
                  char& answer, uid_t uid = static_cast<uid_t>(-1)) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    plat::ClaimResult result = plat::ClaimResult::kFailed;
    uint32_t error = 0;
    auto held = claim(result, error);
    char reply = result == plat::ClaimResult::kClaimed ? 'y' : 'n';
    if (uid != static_cast<uid_t>(-1) && setuid(uid) != 0) reply = 'u';
    if (write(ready[1], &reply, 1) != 1) _exit(2);
    pause();  // holds the claim until killed
    _exit(0);
  }
  close(ready[1]);
  if (child < 0 || read(ready[0], &answer, 1) != 1) answer = 0;
  close(ready[0]);
  return child;
}

void Stop(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

TEST_F(DiskClaimTest, ClaimOfAnotherProcessHoldsUntilThatProcessEndsEvenByKill) {
  char answer = 0;
  const pid_t child = HoldInChild(
      [](plat::ClaimResult& result, uint32_t& error) { return plat::ClaimDisk("SN-CHILD", result, error); }, answer);
  ASSERT_GT(child, 0);
  EXPECT_EQ(answer, 'y');

  std::unique_ptr<plat::DiskClaim> mine;
  EXPECT_EQ(Claim("SN-CHILD", mine), plat::ClaimResult::kInUse);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Claim("SN-CHILD", mine), plat::ClaimResult::kClaimed);
}

// The claim another user's process holds is named: its process and its user.
TEST_F(DiskClaimTest, TheHolderOfAClaimIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "the holder becomes another user only when the test runs as root";
  EXPECT_FALSE(plat::DiskClaimHolder("SN-HELD").known) << "nobody holds it";
  char answer = 0;
  const pid_t child = HoldInChild(
      [](plat::ClaimResult& result, uint32_t& error) { return plat::ClaimDisk("SN-HELD", result, error); }, answer, 65534);
  ASSERT_GT(child, 0);
  EXPECT_EQ(answer, 'y');
  const plat::ClaimHolder holder = plat::DiskClaimHolder("SN-HELD");
  EXPECT_TRUE(holder.known);
  EXPECT_EQ(holder.pid, child);
  EXPECT_EQ(holder.uid, 65534u);
  Stop(child);
}

// The lock file is readable by all whatever the process's umask, and the umask is left alone.
TEST_F(DiskClaimTest, TheLockFileIsReadableByAllUnderAStrictUmask) {
  const mode_t old = umask(077);
  std::unique_ptr<plat::DiskClaim> held;
  ASSERT_EQ(Claim("SN-MODE", held), plat::ClaimResult::kClaimed);
  EXPECT_EQ(umask(old), 077u);
  struct stat st {};
  ASSERT_EQ(stat((dir / "zarnet-disk-SN-MODE.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The program's instance lock is the user's own: a lock file another user made under its name,
// held by that user's process, is not obeyed (before, a foreign holder kept the program from
// starting); a second instance of the same user is refused.
TEST_F(DiskClaimTest, TheProgramInstanceLockIsPerUser) {
  plat::ClaimResult result = plat::ClaimResult::kFailed;
  uint32_t error = 0;
  auto first = plat::ClaimProgramInstance("zarnet-program", result, error);
  ASSERT_EQ(result, plat::ClaimResult::kClaimed);
  const auto file = dir / ("zarnet-program-" + std::to_string(geteuid()) + ".lock");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(plat::ClaimProgramInstance("zarnet-program", result, error), nullptr);
  EXPECT_EQ(result, plat::ClaimResult::kInUse);
  first.reset();

  if (geteuid() != 0) return;  // making another user's file needs root
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  char answer = 0;
  const pid_t child = HoldInChild(
      [&file](plat::ClaimResult& r, uint32_t&) -> std::unique_ptr<plat::DiskClaim> {
        const int fd = open(file.c_str(), O_RDONLY);
        r = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? plat::ClaimResult::kClaimed : plat::ClaimResult::kFailed;
        return nullptr;  // the descriptor stays open, and the lock with it, until the child ends
      },
      answer, 65534);
  ASSERT_GT(child, 0);
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(plat::ClaimProgramInstance("zarnet-program", result, error), nullptr);
  EXPECT_EQ(result, plat::ClaimResult::kFailed) << "not kInUse: the foreign holder is not obeyed";
  EXPECT_EQ(error, static_cast<uint32_t>(EPERM));
  Stop(child);
}

}  // namespace
