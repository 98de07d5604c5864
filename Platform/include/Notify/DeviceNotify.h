// Device-interface notifications for a window: the interface classes the main window of the
// Windows program asks the system about, in the order it asks, and the registration that holds
// them. The order and the stop at the first refusal are the portable part; the registration
// itself is the system's (elsewhere a window registers nothing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// A device-interface class: its GUID, field by field.
struct InterfaceClass {
  const char* name;
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;
};

// USB device, disk, HID, network adapter: asked for in this order.
inline constexpr std::array<InterfaceClass, 4> kNotifiedInterfaceClasses{{
    {"usb-device", 0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}},
    {"disk", 0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
    {"hid", 0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}},
    {"network-adapter", 0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}},
}};

// Calls `registerOne` for each class of kNotifiedInterfaceClasses in order and stops at the
// first that returns false. The number of classes registered.
size_t RegisterInterfaceClasses(const std::function<bool(const InterfaceClass&)>& registerOne);

// A window's registrations; destroying it unregisters them.
class DeviceNotifications {
 public:
  virtual ~DeviceNotifications() = default;
  // How many of the classes were registered (the first refusal stops the rest).
  virtual size_t Registered() const = 0;
};

// Registers `window` (an HWND) for the classes' notifications; they arrive as WM_DEVICECHANGE.
// Off Windows nothing is registered.
std::unique_ptr<DeviceNotifications> RegisterDeviceNotifications(void* window);

}  // namespace plat
