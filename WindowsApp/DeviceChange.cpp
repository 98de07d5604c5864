/*
 * Routes device changes to the main window's thread. Start registers the window and may subscribe
 * Post, which runs on the event thread and only posts a code. OnMessage, on the window's thread,
 * turns that code into a WM_DEVICECHANGE with a disk-interface broadcast and gives every
 * WM_DEVICECHANGE to the monitor.
 */
#include "DeviceChange.h"

#include "Device/DeviceMonitor.h"

namespace tessaran {

void CDeviceChange::Start(HWND window, appcore::DeviceMonitor* monitor, bool forwardEvents) {
  window_ = window;
  monitor_ = monitor;
  notifications_ = plat::RegisterDeviceNotifications(window);
  if (forwardEvents) events_ = plat::Current().Subscribe([this](const plat::DeviceEvent& event) { Post(event); });
}

void CDeviceChange::Stop() {
  events_.reset();  // no event is posted after this
  notifications_.reset();
  monitor_ = nullptr;
}

bool CDeviceChange::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer) {
  if (message == WM_DEVICECHANGE) {
    if (monitor_ != nullptr) {
      // After Stop the message is still answered TRUE but reaches no monitor.
      monitor_->OnDeviceChangeMessage(static_cast<unsigned>(wParam), static_cast<uintptr_t>(lParam));
    }
    answer = TRUE;
    return true;
  }
  if (message != kForwardedEvent) return false;
  DEV_BROADCAST_DEVICEINTERFACE_W copy{};
  copy.dbcc_size = sizeof copy;
  copy.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // Entry 1 of the notified classes is the disk class; its GUID is copied field by field.
  const plat::InterfaceClass& disk = plat::kNotifiedInterfaceClasses[1];
  copy.dbcc_classguid.Data1 = disk.data1;
  copy.dbcc_classguid.Data2 = disk.data2;
  copy.dbcc_classguid.Data3 = disk.data3;
  for (size_t i = 0; i < disk.data4.size(); ++i) copy.dbcc_classguid.Data4[i] = disk.data4[i];
  // SendMessageW returns after the handling, so the stack copy outlives its use.
  SendMessageW(window_, WM_DEVICECHANGE, wParam, reinterpret_cast<LPARAM>(&copy));
  answer = 0;
  return true;
}

void CDeviceChange::Post(const plat::DeviceEvent& event) {
  // A source coming back counts as an arrival; every other kind becomes a removal.
  const bool arrival = event.kind == plat::DeviceEvent::kArrival || event.kind == plat::DeviceEvent::kSourceBack;
  const WPARAM code = arrival ? appcore::kDeviceArrival : appcore::kDeviceRemoveComplete;
  PostMessageW(window_, kForwardedEvent, code, 0);
}

}  // namespace tessaran
