// Arrival and removal of drives on Windows: a message-only window registered for volume
// device-interface notifications wakes a watcher, which compares the present letters and their
// drive types before and after; a one-second timer catches what no notification announces.
#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <map>
#include <thread>

#include "Win32Backend.h"

namespace plat::win32 {

// Every letter that vanished, or whose drive type changed, gives a removal with its old type; then
// every new or changed letter gives an arrival with its new type. A letter going from type 2 to 5
// thus yields a removal (2) followed by an arrival (5). Events come out in letter order within
// each group.
std::vector<DeviceEvent> DiffDriveSets(const std::map<char, int>& before, const std::map<char, int>& after) {
  std::vector<DeviceEvent> events;
  const auto make = [](DeviceEvent::Kind kind, char letter, int type) {
    DeviceEvent e;
    e.kind = kind;
    e.letter = letter;
    e.driveType = type;
    e.path = VolumePath(letter);
    return e;
  };
  for (const auto& [letter, type] : before) {
    auto it = after.find(letter);
    if (it == after.end() || it->second != type) events.push_back(make(DeviceEvent::kRemoval, letter, type));
  }
  for (const auto& [letter, type] : after) {
    auto it = before.find(letter);
    if (it == before.end() || it->second != type) events.push_back(make(DeviceEvent::kArrival, letter, type));
  }
  return events;
}

namespace {

// {53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}: the volume device interface.
constexpr GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Bit i of the mask stands for letter 'A' + i, so a mask of 0x14 gives C and E. Bits above 25 are
// ignored.
std::map<char, int> PresentDrives(Backend& backend) {
  std::map<char, int> drives;
  const uint32_t mask = backend.LogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) != 0) {
      const char letter = static_cast<char>('A' + i);
      drives[letter] = backend.DriveTypeOf(letter);
    }
  }
  return drives;
}

class Watcher final : public Subscription {
 public:
  Watcher(Backend& backend, DeviceEventHandler handler) : backend_(backend), handler_(std::move(handler)) {
    // The first set is taken before the thread starts, so the first Look reports only changes made
    // after subscribing.
    last_ = PresentDrives(backend_);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] { Run(ready); });
    // The constructor waits up to 5 seconds for Run to signal readiness. It returns even when the
    // window could not be created, and then no events ever arrive.
    WaitForSingleObject(ready, 5000);
    CloseHandle(ready);
  }

  // stop_ is set first so that a Look already running delivers no more events. WM_CLOSE leads to
  // WM_DESTROY, whose quit message ends Run's loop.
  ~Watcher() override {
    stop_ = true;
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    // A handler that ends its own subscription runs on the watcher thread, where joining would
    // wait on itself, so the thread is detached instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Watcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // GWLP_USERDATA stays null until Run stores the pointer, and messages that arrive before then
    // get default handling.
    if (self != nullptr && (message == WM_DEVICECHANGE || message == WM_TIMER)) {
      self->Look();
      return TRUE;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  void Run(HANDLE ready) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = Procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"ZarnetDriveWatcher";
    RegisterClassW(&cls);  // fails harmlessly when a second watcher registers it again
    window_ = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
    if (window_ == nullptr) {
      SetEvent(ready);
      return;
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kVolumeInterface;
    HDEVNOTIFY notify = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // Timer 1 fires every 1000 ms and drives Look like a notification does.
    SetTimer(window_, 1, 1000, nullptr);
    SetEvent(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    // Unregistering happens only after the message loop has ended.
    if (notify != nullptr) UnregisterDeviceNotification(notify);
  }

  void Look() {
    if (stop_) return;
    const std::map<char, int> now = PresentDrives(backend_);
    for (const DeviceEvent& e : DiffDriveSets(last_, now)) {
      if (stop_) return;
      handler_(e);
    }
    // last_ moves on only after every event was delivered. A stop part-way through leaves the old
    // set in place.
    last_ = now;
  }

  Backend& backend_;
  DeviceEventHandler handler_;
  std::map<char, int> last_;
  std::atomic<bool> stop_{false};
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Subscription> SubscribeDrives(Backend& backend, DeviceEventHandler handler) {
  return std::make_unique<Watcher>(backend, std::move(handler));
}

}  // namespace plat::win32
