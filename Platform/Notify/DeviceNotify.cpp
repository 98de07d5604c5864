/*
 * Registers a window for device-interface notifications, one registration per class in
 * kNotifiedInterfaceClasses, and keeps them until the returned object is destroyed.
 * RegisterInterfaceClasses walks the table in order and hands each class to a callback that builds
 * the filter and records the handle. On Windows the callback stops the walk at the first failed
 * registration. Other builds return an object that registers nothing and reports zero.
 */
#include "Notify/DeviceNotify.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <dbt.h>
#endif

namespace plat {

// Counts only the leading run of successes: if the second class's callback returns false, the
// result is 1 and the third class is never tried.
size_t RegisterInterfaceClasses(const std::function<bool(const InterfaceClass&)>& registerOne) {
  size_t registered = 0;
  for (const InterfaceClass& cls : kNotifiedInterfaceClasses) {
    if (!registerOne(cls)) break;
    ++registered;
  }
  return registered;
}

namespace {

#ifdef _WIN32
class WindowNotifications final : public DeviceNotifications {
 public:
  explicit WindowNotifications(HWND window) {
    RegisterInterfaceClasses([&](const InterfaceClass& cls) {
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid.Data1 = cls.data1;
      filter.dbcc_classguid.Data2 = cls.data2;
      filter.dbcc_classguid.Data3 = cls.data3;
      for (size_t i = 0; i < cls.data4.size(); ++i) filter.dbcc_classguid.Data4[i] = cls.data4[i];
      HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      // Returning false ends the walk, and handles_ holds only successful registrations, so
      // Registered() equals the count of classes actually watched.
      if (handle == nullptr) return false;
      handles_.push_back(handle);
      return true;
    });
  }
  // Notifications stop only here, so they keep arriving for as long as this object lives.
  ~WindowNotifications() override {
    for (HDEVNOTIFY handle : handles_) UnregisterDeviceNotification(handle);
  }
  size_t Registered() const override { return handles_.size(); }

 private:
  std::vector<HDEVNOTIFY> handles_;
};
#else
class NoNotifications final : public DeviceNotifications {
 public:
  size_t Registered() const override { return 0; }
};
#endif

}  // namespace

// The window is passed untyped and cast to HWND on Windows; other builds ignore it.
std::unique_ptr<DeviceNotifications> RegisterDeviceNotifications(void* window) {
#ifdef _WIN32
  return std::make_unique<WindowNotifications>(static_cast<HWND>(window));
#else
  (void)window;
  return std::make_unique<NoNotifications>();
#endif
}

}  // namespace plat
