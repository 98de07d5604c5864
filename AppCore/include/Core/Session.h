// The state one run of a program shares between its pages and workers, as one object.
//
// Every flow of AppCore works on an AppSession: the current disk (the drive letter of its CD-ROM
// unit), the monitoring flags, the search result, the hand-over between the factory reset and the
// device-change worker, and the set-up outcome. Any thread may read and write it: the flags are
// atomics, and the two things a thread waits for (the search event and the reset step) are a
// mutex with a condition variable, waited on through the current clock (Clock/Clock.h) so that
// tests run the minute-long waits on a virtual clock.
//
// The session also serialises the device: the module matches answers to requests by order only,
// and the module-ready flag and the bridge's challenge are process-wide, so a sequence of bridge
// or module commands runs inside Exchange(), one thread at a time. Across processes, DiskClaim
// (Device/DiskClaim.h) keeps a second program off a disk this one uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Clock/Clock.h"
#include "Policy/Policy.h"

namespace appcore {

class UiPort;

// An event that lets one taker through per Give(): a taker takes it when it is given and leaves it
// taken. Created given ("signalled").
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool given = true) : given_(given) {}
  // Takes the event, waiting up to `timeout` on the current clock (below zero: without a limit).
  // True when taken.
  bool Take(plat::Clock::Duration timeout);
  void Give();
  bool IsGiven() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool given_;
};

// A number threads set and wait for.
class StepSignal {
 public:
  void Set(int value);
  int Get() const;
  // Waits until the value is `value`, up to `timeout` on the current clock (below zero: without a
  // limit). True when it was reached.
  bool WaitFor(int value, plat::Clock::Duration timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int value_ = 0;
};

// A request to stop, set by one thread and read by another.
class CancelToken {
 public:
  void Cancel() { cancelled_.store(true); }
  void Reset() { cancelled_.store(false); }
  bool Cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// Results of a disk search.
enum class SearchResult : int { kRunning = 0, kNotFound = 1, kFound = 2 };

class AppSession {
 public:
  AppSession(UiPort& ui, ProgramPolicy policy);
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  UiPort& Ui() const { return ui_; }
  const ProgramPolicy& Policy() const { return policy_; }

  // The current disk: the letter of its CD-ROM unit, 0 for none. Every device and module call of
  // the flows goes to it; a search publishes the new letter only when it has ended.
  char Letter() const { return letter_.load(); }
  void SetLetter(char letter) { letter_.store(letter); }

  // Serialises bridge and module commands within the process: hold it for one exchange or a
  // sequence that must not be interleaved. Re-entrant on the same thread.
  std::unique_lock<std::recursive_mutex> Exchange() { return std::unique_lock<std::recursive_mutex>(exchange_); }

  // Device-change handling: off while the login switches the disk's units (notifications are
  // ignored and a search waits 10 seconds first).
  std::atomic<bool> deviceChangeEnabled{true};
  // On while a factory reset or an unlock re-opens the disk: removals are ignored, arrivals start
  // a search, every search waits 10 seconds first.
  std::atomic<bool> checkDevStatus{false};
  // On while the factory reset formats the secure unit: notifications are ignored.
  std::atomic<bool> resetInProgress{false};
  // A search is running; a second one returns at once.
  std::atomic<bool> searchRunning{false};
  // A device-change worker is running; notifications that arrive meanwhile are dropped.
  std::atomic<bool> changeWorkerRunning{false};
  // The module was switched to the host once in this process; later searches leave it.
  std::atomic<bool> moduleSwitched{false};
  // The result of the last search.
  std::atomic<SearchResult> searchResult{SearchResult::kRunning};
  // Set-up outcome: true when disk and module were found or made paired, false after a fresh
  // initialisation with the factory password (a user password is still to be set).
  std::atomic<bool> setupDone{false};

  // The hand-over between the factory reset and the device-change worker: the reset gives the
  // event before a unit switch and waits for the step 3, which the worker sets once it has taken
  // the event for the disk that came back.
  AutoResetEvent searchEvent{true};
  StepSignal resetStep;

 private:
  UiPort& ui_;
  ProgramPolicy policy_;
  std::atomic<char> letter_{0};
  std::recursive_mutex exchange_;
};

}  // namespace appcore
