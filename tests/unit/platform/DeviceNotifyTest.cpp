// The interface classes a window registers for: their order, and the stop at the first refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Notify/DeviceNotify.h"

namespace {

TEST(DeviceNotifyTest, ClassesAreAskedInOrderUntilTheFirstRefusal) {
  const std::vector<std::string> all{"usb-device", "disk", "hid", "network-adapter"};
  for (size_t refused = 0; refused <= all.size(); ++refused) {
    std::vector<std::string> asked;
    const size_t registered = plat::RegisterInterfaceClasses([&](const plat::InterfaceClass& cls) {
      asked.emplace_back(cls.name);
      return asked.size() != refused + 1;  // the class at index `refused` says no
    });
    EXPECT_EQ(registered, refused) << "refusal at " << refused;
    const size_t expectedAsked = refused < all.size() ? refused + 1 : all.size();
    EXPECT_EQ(asked, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(expectedAsked)))
        << "nothing is asked after a refusal";
  }
}

}  // namespace
