// The main window's device notifications: the window registers for the device-interface
// notifications of the USB device, disk, HID and network adapter classes (in that order, the
// first refusal stopping the rest), and every WM_DEVICECHANGE it receives goes to the device
// monitor's filter.
//
// With the emulator, whose disk the system does not know, the emulator's arrivals and removals
// reach the window as the same message (0x8000 or 0x8004 with a copy of a disk-interface
// broadcast as its data), so that they take the path a real disk takes. A device-change message
// with a broadcast cannot be posted (it carries a pointer), so the event thread posts
// kForwardedEvent with the code, and the window sends itself WM_DEVICECHANGE on its own thread.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <memory>

#include "Notify/DeviceNotify.h"
#include "Platform.h"

namespace appcore {
class DeviceMonitor;
}

namespace tessaran {

class CDeviceChange {
 public:
  // Posted by the event thread: wParam is the notification code.
  static constexpr UINT kForwardedEvent = WM_APP + 0x31;

  CDeviceChange() = default;
  ~CDeviceChange() { Stop(); }
  CDeviceChange(const CDeviceChange&) = delete;
  CDeviceChange& operator=(const CDeviceChange&) = delete;

  // Registers `window` and, when `forwardEvents` is set, subscribes to the platform's device
  // events (the emulator's) to post them to the window. `monitor` must outlive Stop().
  void Start(HWND window, appcore::DeviceMonitor* monitor, bool forwardEvents);
  // Ends the subscription and the registrations; nothing is posted or handed on afterwards.
  void Stop();

  // The window's messages: WM_DEVICECHANGE goes to the monitor (always handled: the answer is
  // TRUE); kForwardedEvent becomes WM_DEVICECHANGE with a broadcast copy. False for any other.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);
  // Hands a platform device event to the window (from any thread).
  void Post(const plat::DeviceEvent& event);

  // Classes registered at Start (0 before).
  size_t Registered() const { return notifications_ ? notifications_->Registered() : 0; }

 private:
  HWND window_ = nullptr;
  appcore::DeviceMonitor* monitor_ = nullptr;
  std::unique_ptr<plat::DeviceNotifications> notifications_;
  std::unique_ptr<plat::Subscription> events_;
};

}  // namespace tessaran
