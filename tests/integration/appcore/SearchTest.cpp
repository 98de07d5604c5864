// The disk search, the lock state and the LED rule against the emulated disk.
#include "Device/DiskSearch.h"
#include "FlowFixture.h"

namespace flowtest {
namespace {

using namespace std::chrono_literals;

TEST_F(FlowTest, SearchFindsTheCdRomUnitHandsTheModuleOverOncePublishesTheLetter) {
  const auto found = appcore::SearchDisk(*session, appcore::StartSearch(session->Policy()));
  EXPECT_EQ(found.result, appcore::SearchResult::kFound);
  EXPECT_EQ(found.letter, CdRomLetter());
  EXPECT_EQ(session->Letter(), CdRomLetter());
  EXPECT_EQ(session->searchResult.load(), appcore::SearchResult::kFound);
  EXPECT_TRUE(session->moduleSwitched.load());
  EXPECT_EQ(FPModuleState.load(), 1);
  EXPECT_TRUE(port.Messages().empty());
}

TEST_F(FlowTest, SearchWithoutADiskGivesUpAfterItsAttemptsAndKeepsTheOldLetter) {
  session->SetLetter('Q');
  host->Unplug(number);
  host->WaitIdle();
  const auto start = clock->Elapsed();
  const auto lost = appcore::SearchDisk(*session, appcore::kLoginSearch);
  EXPECT_EQ(lost.result, appcore::SearchResult::kNotFound);
  EXPECT_EQ(session->Letter(), 'Q');  // published only when found
  EXPECT_EQ(clock->Elapsed() - start, 14s);  // 15 attempts, 14 pauses of a second
}

TEST_F(FlowTest, SearchWaitsTenSecondsFirstWhileTheDiskIsExpectedBack) {
  session->checkDevStatus = true;
  const auto start = clock->Elapsed();
  EXPECT_EQ(appcore::SearchDisk(*session, {1, 100ms}).result, appcore::SearchResult::kFound);
  EXPECT_GE(clock->Elapsed() - start, 10s);
}

// The program's own search while CheckDevStatus is set (as at the GTK program's start): the
// Windows program's waits 10 s before its first attempt, the GTK program's starts at once.
TEST_F(FlowTest, StartSearchWaitsForTheDiskOnlyWhereThePolicySays) {
  session->moduleSwitched = true;  // the first attempt alone, without the module's hand-over
  const struct {
    appcore::ProgramPolicy policy;
    bool waits;
  } cases[] = {{appcore::WindowsProgramPolicy(), true}, {appcore::GtkProgramPolicy(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waits ? "windows" : "gtk");
    session->checkDevStatus = true;
    const auto start = clock->Elapsed();
    EXPECT_EQ(appcore::SearchDisk(*session, appcore::StartSearch(c.policy)).result, appcore::SearchResult::kFound);
    const auto took = clock->Elapsed() - start;
    if (c.waits) {
      EXPECT_GE(took, 10s);
    } else {
      EXPECT_LT(took, 1s);
    }
  }
}

TEST_F(FlowTest, SecondSearchReturnsAtOnceWithoutTouchingTheResult) {
  session->searchRunning = true;
  session->searchResult = appcore::SearchResult::kNotFound;
  EXPECT_EQ(appcore::SearchDisk(*session, {1, 100ms}).result, appcore::SearchResult::kRunning);
  EXPECT_EQ(session->searchResult.load(), appcore::SearchResult::kNotFound);
}

TEST_F(FlowTest, ModuleThatNeverGetsReadyIsNamedAndTheSearchStillFindsTheDisk) {
  Module().SetFaults([] {
    emu::FingerprintFaults f;
    f.neverReady = true;
    return f;
  }());
  EXPECT_EQ(appcore::SearchDisk(*session, {1, 100ms}).result, appcore::SearchResult::kFound);
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextNoModule});
  EXPECT_FALSE(session->moduleSwitched.load());
}

TEST(SearchWindow, GivesUpAfterThePolicysTime) {
  EXPECT_FALSE(appcore::SearchWindowGivesUp(appcore::WindowsProgramPolicy(), 30000ms));
  EXPECT_TRUE(appcore::SearchWindowGivesUp(appcore::WindowsProgramPolicy(), 30500ms));
  EXPECT_FALSE(appcore::SearchWindowGivesUp(appcore::GtkProgramPolicy(), 59500ms));
  EXPECT_TRUE(appcore::SearchWindowGivesUp(appcore::GtkProgramPolicy(), 60500ms));
  EXPECT_EQ(appcore::SearchWindowDots(500ms), 1);
  EXPECT_EQ(appcore::SearchWindowDots(1500ms), 3);
  EXPECT_EQ(appcore::SearchWindowDots(2000ms), 0);
}

// Under a scaled clock each 500 ms tick adds 2 s of clock time: counted from the clock the dots
// would stay at none; counted from the ticks they go round.
TEST_F(FlowTest, SearchWindowDotsMoveOnEachTickUnderAScaledClock) {
  const auto started = clock->Elapsed();
  std::vector<int> fromTicks;
  std::vector<int> fromClock;
  for (int tick = 1; tick <= 8; ++tick) {
    plat::SleepFor(4 * appcore::kSearchWindowTick);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock->Elapsed() - started);
    fromClock.push_back(appcore::SearchWindowDots(elapsed));
    fromTicks.push_back(appcore::SearchWindowDotsAtTick(tick));
  }
  EXPECT_EQ(fromTicks, (std::vector<int>{1, 2, 3, 0, 1, 2, 3, 0}));
  EXPECT_EQ(fromClock, std::vector<int>(8, 0));
}

TEST_F(FlowTest, LockStateFollowsTheSecureUnit) {
  OpenChannel();
  bool locked = false;
  ASSERT_EQ(appcore::GetLockStatus(session->Letter(), locked), 0u);
  EXPECT_TRUE(locked);
}

}  // namespace
}  // namespace flowtest
