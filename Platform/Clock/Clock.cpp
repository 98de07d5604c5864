/*
 * Provides one replaceable process-wide clock for reading time, sleeping and timed condition
 * waits. CurrentClock returns the clock installed by ScopedClock or UseTestTimeScale, and
 * otherwise the steady system clock; SteadyNow and SleepFor go through it. FasterClock runs time
 * faster by a factor. VirtualClock moves only when slept on or advanced, and records every sleep.
 */
#include "Clock/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

namespace plat {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepFor(Duration duration) override {
    // Zero or negative durations return at once.
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
  }
  void WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration duration) override {
    if (duration > Duration::zero()) cv.wait_for(lock, duration);
  }
};

class FasterClock final : public Clock {
 public:
  explicit FasterClock(double factor) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
  TimePoint Now() const override {
    const auto real = std::chrono::steady_clock::now() - start_;
    // Time runs `factor` times faster from the start: with factor 10, 2 s of real time reads as
    // start + 20 s.
    return start_ + std::chrono::duration_cast<Duration>(real * factor_);
  }
  void SleepFor(Duration duration) override {
    if (duration > Duration::zero()) std::this_thread::sleep_for(Shorter(duration));
  }
  void WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration duration) override {
    if (duration > Duration::zero()) cv.wait_for(lock, Shorter(duration));
  }

 private:
  // Sleeps are shortened by the same factor, so 1 s at factor 10 sleeps 100 ms of real time, which
  // Now shows as 1 s.
  Duration Shorter(Duration d) const { return std::chrono::duration_cast<Duration>(d / factor_); }
  double factor_;
  TimePoint start_;
};

// Where a virtual clock starts: far enough from the epoch that a caller may subtract from Now().
constexpr Clock::TimePoint kVirtualStart = Clock::TimePoint{} + std::chrono::hours(24);

std::mutex g_currentMutex;
std::shared_ptr<Clock> g_current;  // null: the system's clock

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  // One shared instance, created on first call.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

std::shared_ptr<Clock> CurrentClock() {
  {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    // The shared_ptr is copied under the lock, so the returned clock stays alive even if a
    // ScopedClock replaces it right after.
    if (g_current) return g_current;
  }
  return SystemClock();
}

std::shared_ptr<Clock> ScaledClock(double factor) {
  // Factors below 1, and NaN (which fails the comparison), become 1.
  if (!(factor >= 1.0)) factor = 1.0;
  return std::make_shared<FasterClock>(factor);
}

bool UseTestTimeScale() {
  const char* text = std::getenv("ZARNET_TIME_SCALE");
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  // The whole string must parse to a number from 1 to 1000; anything else leaves the current clock
  // unchanged.
  if (end == text || *end != '\0' || !(factor >= 1.0 && factor <= 1000.0)) return false;
  std::lock_guard<std::mutex> lock(g_currentMutex);
  g_current = ScaledClock(factor);
  return true;
}

Clock::TimePoint SteadyNow() { return CurrentClock()->Now(); }

void SleepFor(Clock::Duration duration) { CurrentClock()->SleepFor(duration); }

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  // The destructor restores the previous clock, so nested ScopedClocks must end in reverse order.
  previous_ = std::exchange(g_current, std::move(clock));
}

ScopedClock::~ScopedClock() {
  // Because it is declared before the guard, `leaving` is destroyed after the mutex is unlocked.
  std::shared_ptr<Clock> leaving;  // released outside the lock
  std::lock_guard<std::mutex> lock(g_currentMutex);
  leaving = std::exchange(g_current, std::move(previous_));
}

Clock::TimePoint VirtualClock::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kVirtualStart + elapsed_;
}

void VirtualClock::SleepFor(Duration duration) {
  SleepHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every request is recorded, even zero or negative ones; only positive durations move the
    // time.
    sleeps_.push_back(duration);
    if (duration > Duration::zero()) elapsed_ += duration;
    hook = hook_;
  }
  // The hook runs outside the mutex, so it may call Advance or other members without deadlock.
  if (hook) hook(duration);
  std::this_thread::yield();
}

void VirtualClock::WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration duration) {
  // A real 1 ms wait catches a notification; without one, virtual time moves by the duration,
  // capped at 100 ms. A 5 s wait thus advances 100 ms per call and returns for the caller to check
  // again.
  if (cv.wait_for(lock, std::chrono::milliseconds(1)) == std::cv_status::no_timeout) return;
  lock.unlock();
  SleepFor(std::min<Duration>(duration, std::chrono::milliseconds(100)));
  lock.lock();
}

void VirtualClock::Advance(Duration duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (duration > Duration::zero()) elapsed_ += duration;
}

Clock::Duration VirtualClock::Elapsed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return elapsed_;
}

std::vector<Clock::Duration> VirtualClock::Sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

Clock::Duration VirtualClock::Slept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Duration sum{};
  for (const Duration d : sleeps_) {
    // Unlike Sleeps, which lists every request, the sum counts only positive durations.
    if (d > Duration::zero()) sum += d;
  }
  return sum;
}

void VirtualClock::SetSleepHook(SleepHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

}  // namespace plat
