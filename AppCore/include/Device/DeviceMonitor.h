// Following the disk while the pages run: the platform's device events, filtered, and the
// device-change worker that re-finds the disk when it goes away or comes back; and the closing
// sequence's device side.
//
// Which events start the worker:
//   - none while device-change handling is off (the login switches the disk's units);
//   - none while the factory reset formats the secure unit (reset-in-progress);
//   - none while a worker runs: the running worker's search decides the new state;
//   - while CheckDevStatus is set (a reset or an unlock re-opens the disk): arrivals only; the
//     worker first takes the search event from the reset, sets the reset step 3 and searches
//     with the long search (kReturnSearch), after the search's own 10 seconds;
//   - else removals only (the GTK program: arrivals too, and nothing while CheckDevStatus is set).
// A connection lost to the devices counts as a removal, and its return as an arrival.
//
// The Windows program's main window hands over the system's notification codes themselves
// (OnDeviceChangeMessage): while CheckDevStatus is set, device arrival (0x8000) and event 0x8007
// count; else only removal complete (0x8004); every other code is ignored.
//
// The worker waits 200 ms and searches. The search publishes the letter when it ends, so a page
// call in flight keeps its disk meanwhile. Disk found: new letter, status text 4. Not found:
// status text 5, no letter, the message that the disk is disconnected (text 6; the GTK program's
// 37), and a "disconnected" outcome the front end acts on: the program ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Core/Session.h"
#include "Device/DiskSearch.h"
#include "Platform.h"

namespace appcore {

// The system's device-change codes the filter knows.
inline constexpr unsigned kDeviceArrival = 0x8000;
inline constexpr unsigned kDeviceRemoveComplete = 0x8004;
inline constexpr unsigned kDeviceEvent8007 = 0x8007;

// Whether a notification code is one the filter acts on while CheckDevStatus has the given value
// (the flags that silence every notification aside).
bool NotificationCodeCounts(unsigned eventType, bool checkDevStatus);

// What one run of the device-change worker found.
struct DeviceChangeOutcome {
  SearchOutcome search;       // result kRunning: another search was running, nothing changed
  bool disconnected = false;  // the disk is gone: the front end ends the program
};

class DeviceMonitor {
 public:
  // `onOutcome` receives each worker's outcome on the user-interface thread (through the port's
  // Post); it may be empty. It must not destroy the monitor.
  using OutcomeHandler = std::function<void(const DeviceChangeOutcome&)>;

  DeviceMonitor(AppSession& session, OutcomeHandler onOutcome);
  // Ends the subscription, then waits for a running worker (one that waits for the search event
  // stops waiting).
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Subscribes to the platform's device events (plat::Current()).
  void Start();

  // The filter: true when the event started a worker. The subscription calls it on the
  // platform's event thread; it never blocks on the worker.
  bool OnDeviceChange(const plat::DeviceEvent& event);
  // The same filter for a system notification: its code and data (logged). Called on the main
  // window's thread; it never blocks on the worker.
  bool OnDeviceChangeMessage(unsigned eventType, uintptr_t data);

  // Waits until the worker that runs now (if any) has ended.
  void WaitWorker();
  // The outcome of the last worker that ended.
  std::optional<DeviceChangeOutcome> LastOutcome() const;
  // True once a worker found the disk gone.
  bool Disconnected() const { return disconnected_.load(); }

 private:
  // After the event filter: the flags that silence every notification, the running worker, the
  // log line and the worker started.
  bool StartWorker(bool arrival, bool expectingReturn, unsigned code, uintptr_t data);
  // `expectingReturn`: CheckDevStatus as the filter saw it.
  void Work(bool arrival, bool expectingReturn);
  // Takes the search event without a time limit, unless the monitor is stopping.
  bool TakeSearchEvent();

  AppSession& session_;
  OutcomeHandler onOutcome_;
  std::unique_ptr<plat::Subscription> subscription_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> disconnected_{false};
  mutable std::mutex mutex_;  // guards worker_ and last_
  std::thread worker_;
  std::optional<DeviceChangeOutcome> last_;
};

// The closing sequence's device side: when a disk is current, the module is given back to the
// bridge (the software-state command with 0). Closing the open pages is the front end's part.
struct ClosingOutcome {
  bool moduleGivenBack = false;  // the command was sent
  unsigned result = 0;           // its code
};
ClosingOutcome RunClosingSequence(AppSession& session);

}  // namespace appcore
