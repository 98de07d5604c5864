// The process's clock: the system's steady clock by default, a virtual clock installed for a scope,
// and the virtual clock's own rules (sleeps move it at once, from any thread).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Clock/Clock.h"

namespace {

using namespace std::chrono_literals;
using plat::Clock;

TEST(VirtualClock, SleepsMoveItAtOnceAndAreRecordedInOrder) {
  plat::VirtualClock clock;
  const Clock::TimePoint start = clock.Now();
  const auto real = std::chrono::steady_clock::now();
  clock.SleepFor(20s);
  clock.SleepFor(100ms);
  clock.SleepFor(0ms);
  clock.SleepFor(-5s);  // time never goes backwards
  EXPECT_LT(std::chrono::steady_clock::now() - real, 5s) << "nothing was waited out";
  EXPECT_EQ(clock.Now() - start, 20s + 100ms);
  EXPECT_EQ(clock.Elapsed(), 20s + 100ms);
  EXPECT_EQ(clock.Sleeps(), (std::vector<Clock::Duration>{20s, 100ms, 0ms, -5s}));
  EXPECT_EQ(clock.Slept(), 20s + 100ms);

  clock.Advance(3s);
  clock.Advance(-1s);
  EXPECT_EQ(clock.Now() - start, 23s + 100ms) << "work that takes time moves the clock";
  EXPECT_EQ(clock.Sleeps().size(), 4u) << "and is no sleep";
  EXPECT_EQ(clock.Slept(), 20s + 100ms);
}

TEST(ScopedClock, InstallsForItsScopeAndRestoresThePreviousClock) {
  EXPECT_EQ(plat::CurrentClock(), plat::SystemClock());
  auto outer = std::make_shared<plat::VirtualClock>();
  auto inner = std::make_shared<plat::VirtualClock>();
  {
    plat::ScopedClock outerScope(outer);
    plat::SleepFor(1s);
    {
      plat::ScopedClock innerScope(inner);
      EXPECT_EQ(plat::CurrentClock(), inner);
      plat::SleepFor(2s);
      EXPECT_EQ(plat::SteadyNow(), inner->Now());
      {
        plat::ScopedClock system(nullptr);
        EXPECT_EQ(plat::CurrentClock(), plat::SystemClock()) << "null stands for the system's clock";
      }
      EXPECT_EQ(plat::CurrentClock(), inner);
    }
    EXPECT_EQ(plat::CurrentClock(), outer);
    plat::SleepFor(4s);
  }
  EXPECT_EQ(plat::CurrentClock(), plat::SystemClock());
  plat::SleepFor(1ms);
  EXPECT_EQ(outer->Elapsed(), 5s);
  EXPECT_EQ(inner->Elapsed(), 2s);
}

TEST(SystemClock, SleepsWaitOnTheSteadyClock) {
  const auto clock = plat::SystemClock();
  const auto before = std::chrono::steady_clock::now();
  const Clock::TimePoint start = clock->Now();
  clock->SleepFor(20ms);
  EXPECT_GE(clock->Now() - start, 20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
  const auto again = std::chrono::steady_clock::now();
  clock->SleepFor(-1h);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 1s) << "a negative sleep returns at once";
}

// Searches sleep on worker threads: every sleep counts, none is lost to a race.
TEST(VirtualClock, SleepsFromManyThreadsAllCount) {
  auto clock = std::make_shared<plat::VirtualClock>();
  plat::ScopedClock scope(clock);
  constexpr int kThreads = 4;
  constexpr int kSleeps = 500;
  std::atomic<int> shortSleeps{0};  // a sleeper that saw less than its own sleep pass
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&shortSleeps] {
      Clock::TimePoint last = plat::SteadyNow();
      for (int i = 0; i < kSleeps; ++i) {
        plat::SleepFor(10ms);
        const Clock::TimePoint now = plat::SteadyNow();
        if (now - last < 10ms) ++shortSleeps;
        last = now;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(shortSleeps.load(), 0);
  EXPECT_EQ(clock->Sleeps().size(), static_cast<size_t>(kThreads * kSleeps));
  EXPECT_EQ(clock->Elapsed(), kThreads * kSleeps * 10ms);
}

// A test lets real work catch up in the hook; the hook may use the clock, and a clock replaced
// while a worker sleeps on it lives until that sleep ends.
TEST(VirtualClock, HookRunsOutsideTheLockAndKeepsItsClockAlive) {
  auto clock = std::make_shared<plat::VirtualClock>();
  std::weak_ptr<plat::VirtualClock> watch = clock;
  std::promise<void> inHook, release;
  std::shared_future<void> released = release.get_future().share();
  Clock::Duration seenInHook{};
  clock->SetSleepHook([&, raw = clock.get()](Clock::Duration slept) {
    raw->Advance(slept);  // the clock's own calls do not deadlock here
    seenInHook = raw->Elapsed();
    inHook.set_value();
    released.wait();
  });
  std::thread worker;
  {
    plat::ScopedClock scope(clock);
    worker = std::thread([] { plat::SleepFor(1s); });
    inHook.get_future().wait();
  }
  clock.reset();
  EXPECT_FALSE(watch.expired()) << "the sleeper holds the clock it sleeps on";
  release.set_value();
  worker.join();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(seenInHook, 2s);
  EXPECT_EQ(plat::CurrentClock(), plat::SystemClock());
}

// The programs' system tests run their waits faster; real time is divided, clock time is not.
TEST(ScaledClock, SleepsAndWaitsLastTheScaledTime) {
  const auto clock = plat::ScaledClock(100);
  const auto realStart = std::chrono::steady_clock::now();
  const auto start = clock->Now();
  clock->SleepFor(2s);
  EXPECT_GE(clock->Now() - start, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1s);
  const plat::ScopedClock scope(clock);
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  EXPECT_FALSE(plat::WaitUntil(cv, lock, 3s, [] { return false; }));
  EXPECT_GE(clock->Now() - start, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 2s);
}

void SetScale(const char* value) {
#if defined(_WIN32)
  _putenv_s("ZARNET_TIME_SCALE", value);
#else
  setenv("ZARNET_TIME_SCALE", value, 1);
#endif
}

TEST(ScaledClock, TakenFromTheEnvironmentOnlyForAPlausibleFactor) {
  const plat::ScopedClock restore(nullptr);  // puts the system's clock back at the end
  for (const char* bad : {"", "abc", "0.5", "5000", "10x"}) {
    SetScale(bad);
    EXPECT_FALSE(plat::UseTestTimeScale()) << bad;
    EXPECT_EQ(plat::CurrentClock(), plat::SystemClock());
  }
  SetScale("50");
  EXPECT_TRUE(plat::UseTestTimeScale());
  EXPECT_NE(plat::CurrentClock(), plat::SystemClock());
  SetScale("");
}

}  // namespace
