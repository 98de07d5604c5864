// The clock every wait of the suite goes through: the time now and a sleep.
//
// A process has one current clock, the system's steady clock unless a ScopedClock installed
// another. Searches, retries and protocol pauses read and sleep on it, so that a test can run
// them on a VirtualClock, which moves only when it is slept on or advanced by hand, and a
// twenty-second search takes no real time. Time-outs are measured as the difference of two
// Now() readings, never by counting sleeps, so that work that takes clock time between the
// sleeps still counts against the time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Never goes backwards.
  virtual TimePoint Now() const = 0;
  // Returns once `duration` has passed on this clock; a duration of zero or less returns at once.
  virtual void SleepFor(Duration duration) = 0;
  // Waits on `cv`, whose mutex `lock` holds, until it is notified or up to `duration` has passed
  // on this clock. It may return early: callers test their condition and the time in a loop
  // (WaitUntil below). The system clock waits on the condition variable itself.
  virtual void WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration duration) = 0;
};

// The system's steady clock: a sleep blocks the calling thread.
std::shared_ptr<Clock> SystemClock();

// The clock of this process. Callers that sleep hold the returned pointer for the sleep, so a
// clock that is replaced meanwhile lives until its last sleeper wakes.
std::shared_ptr<Clock> CurrentClock();

// A clock on which time runs `factor` times faster than on the system's steady clock: a sleep of
// a minute lasts a minute divided by `factor`, and Now() moves on accordingly. For the programs'
// system tests only (see UseTestTimeScale).
std::shared_ptr<Clock> ScaledClock(double factor);

// Tests of whole programs shorten the programs' waits with ZARNET_TIME_SCALE: a number from 1 to
// 1000 by which time runs faster (10: a 60-second wait lasts 6 seconds). Installs the scaled clock
// for the rest of the process when the variable holds such a number; true then. Programs call it
// once at start. Never set outside tests: the device's own timing does not scale.
bool UseTestTimeScale();

// Now() and SleepFor() of the current clock.
Clock::TimePoint SteadyNow();
void SleepFor(Clock::Duration duration);

// Waits on `cv` (its mutex held by `lock`) until `ready()` is true or `timeout` has passed on the
// current clock; the last value of `ready()`. A timeout below zero waits without a limit.
template <typename Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Clock::Duration timeout,
               Ready ready) {
  const std::shared_ptr<Clock> clock = CurrentClock();
  const bool bounded = timeout >= Clock::Duration::zero();
  const Clock::TimePoint deadline = clock->Now() + (bounded ? timeout : Clock::Duration::zero());
  while (!ready()) {
    Clock::Duration left = std::chrono::hours(1);
    if (bounded) {
      left = deadline - clock->Now();
      if (left <= Clock::Duration::zero()) return ready();
    }
    clock->WaitOn(cv, lock, left);
  }
  return true;
}

// Installs a clock for the life of the scope and then restores the one it replaced. Scopes nest
// and end in the reverse order of their creation; a null clock stands for the system's.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

// A clock for tests. It starts at a fixed point, and a sleep advances it by the duration slept
// and returns at once, so the time a wait would take is measured without being spent. Every
// call may come from any thread; the time is shared, so sleeps on two threads both move it.
class VirtualClock final : public Clock {
 public:
  using SleepHook = std::function<void(Duration)>;

  TimePoint Now() const override;
  // Records the sleep, advances the time by it (nothing for a duration below zero), calls the
  // sleep hook and yields the thread, so that a worker that sleeps in a loop lets others run.
  void SleepFor(Duration duration) override;
  // Gives other threads a moment of real time to notify; when none did, sleeps (as SleepFor) for
  // `duration` or 100 ms, whichever is shorter, so that a wait of a minute takes little real time.
  void WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration duration) override;

  // Advances the time without a sleep, as work that takes time does.
  void Advance(Duration duration);
  // The time since the clock was made.
  Duration Elapsed() const;
  // Every sleep so far in the order they began, and their sum.
  std::vector<Duration> Sleeps() const;
  Duration Slept() const;
  // Called after the time has moved on every sleep, outside the clock's lock (it may call the
  // clock): a test uses it to let real work catch up, such as a device that comes back after a
  // real delay. An empty hook removes it.
  void SetSleepHook(SleepHook hook);

 private:
  mutable std::mutex mutex_;
  Duration elapsed_{};
  std::vector<Duration> sleeps_;
  SleepHook hook_;
};

}  // namespace plat
