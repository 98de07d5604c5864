// The session's hand-over primitives on the virtual clock.
#include <thread>

#include "FlowFixture.h"

namespace flowtest {
namespace {

using namespace std::chrono_literals;

TEST(SessionPrimitives, EventTimesOutOnTheClockAndLetsOneTakerThroughPerGive) {
  testsupport::VirtualTime time;
  appcore::AutoResetEvent event(true);
  EXPECT_TRUE(event.Take(0ms));
  EXPECT_FALSE(event.Take(30s));  // nobody gives it: 30 virtual seconds pass
  EXPECT_GE(time.ElapsedMs(), 30000ms);
  EXPECT_LT(time.ElapsedMs(), 30200ms);

  std::thread giver([&] { event.Give(); });
  EXPECT_TRUE(event.Take(-1ms));  // without a limit, until given
  giver.join();
  EXPECT_FALSE(event.IsGiven());
}

TEST(SessionPrimitives, StepSignalWakesTheWaiter) {
  testsupport::VirtualTime time;
  appcore::StepSignal step;
  std::thread setter([&] { step.Set(3); });
  EXPECT_TRUE(step.WaitFor(3, 60s));
  setter.join();
  EXPECT_FALSE(step.WaitFor(2, 1s));
  EXPECT_EQ(step.Get(), 3);
}

}  // namespace
}  // namespace flowtest
