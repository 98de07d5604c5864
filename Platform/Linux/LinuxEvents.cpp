// Arrival and removal of units on Linux: a udev monitor on block devices wakes a watcher thread,
// which compares the letter layout before and after; without udev it looks every second.
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <thread>

#include "LinuxBackend.h"

namespace plat::linuxsys {

// Units match only when letter, name and drive type are all equal, so a unit whose drive type
// changes under the same letter gives a removal and then an arrival. All removals come before all
// arrivals. Example: before {E: sdb}, after {E: sdc} gives a removal of E at devRoot/sdb, then an
// arrival of E at devRoot/sdc; identical layouts give no events.
std::vector<DeviceEvent> DiffLayouts(const Layout& before, const Layout& after, const std::string& devRoot) {
  std::vector<DeviceEvent> events;
  const auto same = [](const LetteredUnit& a, const LetteredUnit& b) {
    return a.letter == b.letter && a.name == b.name && a.driveType == b.driveType;
  };
  const auto event = [&](DeviceEvent::Kind kind, const LetteredUnit& u) {
    DeviceEvent e;
    e.kind = kind;
    e.letter = u.letter;
    e.driveType = u.driveType;
    e.path = devRoot + "/" + u.name;
    return e;
  };
  for (const auto& old : before.units) {
    if (std::none_of(after.units.begin(), after.units.end(), [&](const LetteredUnit& u) { return same(u, old); }))
      events.push_back(event(DeviceEvent::kRemoval, old));
  }
  for (const auto& now : after.units) {
    if (std::none_of(before.units.begin(), before.units.end(), [&](const LetteredUnit& u) { return same(u, now); }))
      events.push_back(event(DeviceEvent::kArrival, now));
  }
  return events;
}

namespace {

class Watcher final : public Subscription {
 public:
  Watcher(LinuxBackend& backend, std::string devRoot, DeviceEventHandler handler)
      : backend_(backend), devRoot_(std::move(devRoot)), handler_(std::move(handler)) {
    // If the pipe cannot be made, both ends stay -1; poll ignores a negative descriptor, so the
    // thread then wakes only on its timeout or on udev.
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    udev_ = udev_new();
    if (udev_ != nullptr) {
      // Without udev, or when the monitor cannot be filtered to whole disks and enabled, monitor_
      // stays null and Run falls back to comparing layouts once per second.
      monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
      if (monitor_ != nullptr &&
          (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
           udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
      }
    }
    // Taken before the thread starts, so the first comparison is against the layout at
    // subscription time and units already present raise no arrival.
    last_ = backend_.CurrentLayout();
    thread_ = std::thread([this] { Run(); });
  }

  ~Watcher() override {
    // stop_ is set before the wake byte is written, so the thread sees it as soon as poll returns.
    stop_ = true;
    if (wake_[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &b, 1);
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // ended from its own handler: the thread sees stop_ and leaves
    } else if (thread_.joinable()) {
      // Joined before the monitor and pipe are released, since Run still uses them.
      thread_.join();
    }
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  void Run() {
    while (!stop_) {
      // The wake pipe is always slot 0; slot 1 is -1 when there is no monitor.
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, 1000);
      if (stop_) return;
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        // The udev event is only drained so the descriptor does not stay readable; what changed is
        // learned by rereading the layout.
        if (udev_device* d = udev_monitor_receive_device(monitor_)) udev_device_unref(d);
      }
      // Reached on every wake, timeouts included, so layouts are compared at least once a second.
      const Layout now = backend_.CurrentLayout();
      for (const DeviceEvent& e : DiffLayouts(last_, now, devRoot_)) {
        // Checked between handlers, so a destructor running meanwhile stops any further delivery.
        if (stop_) return;
        handler_(e);
      }
      last_ = now;
    }
  }

  // Held by reference, so the backend must outlive the subscription.
  LinuxBackend& backend_;
  std::string devRoot_;
  DeviceEventHandler handler_;
  int wake_[2] = {-1, -1};
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  Layout last_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Subscription> LinuxBackend::Subscribe(DeviceEventHandler handler) {
  // The watcher gets its own copy of the device root as it is at the time of subscribing.
  return std::make_unique<Watcher>(*this, devRoot_, std::move(handler));
}

}  // namespace plat::linuxsys
