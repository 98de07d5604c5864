// Runs a test's waits on a virtual clock: installed for the life of the object, the system's
// clock restored after it.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "Clock/Clock.h"

namespace testsupport {

class VirtualTime {
 public:
  plat::VirtualClock& clock() { return *clock_; }
  plat::VirtualClock* operator->() { return clock_.get(); }
  // The sleeps so far in whole milliseconds, in the order they began.
  std::vector<unsigned> PausesMs() const {
    std::vector<unsigned> pauses;
    for (const auto d : clock_->Sleeps())
      pauses.push_back(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    return pauses;
  }
  std::chrono::milliseconds ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Elapsed());
  }

 private:
  std::shared_ptr<plat::VirtualClock> clock_ = std::make_shared<plat::VirtualClock>();
  plat::ScopedClock scope_{clock_};
};

}  // namespace testsupport
