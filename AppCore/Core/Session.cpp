/*
 * Builds waitable signals on a mutex and condition variable: AutoResetEvent lets exactly one Take
 * consume each Give, and StepSignal lets threads wait for a stored number to equal a given value.
 */
#include "Core/Session.h"

#include <utility>

namespace appcore {

bool AutoResetEvent::Take(plat::Clock::Duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!plat::WaitUntil(cv_, lock, timeout, [this] { return given_; })) return false;
  // Resetting under the lock keeps two takers from consuming one Give.
  given_ = false;
  return true;
}

void AutoResetEvent::Give() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    given_ = true;
  }
  // One waiter is woken because only one Take can consume the Give.
  cv_.notify_one();
}

bool AutoResetEvent::IsGiven() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return given_;
}

void StepSignal::Set(int value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
  }
  cv_.notify_all();
}

int StepSignal::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

bool StepSignal::WaitFor(int value, plat::Clock::Duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for this exact value; if Set moves past it before the waiter looks again, the waiter
  // does not see it.
  return plat::WaitUntil(cv_, lock, timeout, [&] { return value_ == value; });
}

AppSession::AppSession(UiPort& ui, ProgramPolicy policy) : ui_(ui), policy_(std::move(policy)) {}

}  // namespace appcore
