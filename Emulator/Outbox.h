// The frames waiting for one connection's subscriber (trace lines, device events): filled by the
// threads that make them, emptied by the connection's own thread, which alone writes the socket.
//
// Bounded: a producer never waits. A subscriber that falls behind loses trace lines and is told how
// many in a "lines lost: N" line where the gap is; one that would lose a device event is marked
// overflowed instead, and its connection is closed (its client then lists the drives again).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace emu {

class Outbox {
 public:
  using Frame = std::vector<uint8_t>;

  explicit Outbox(size_t capacity);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // A descriptor that is readable while frames wait (poll it beside the socket); -1 when none
  // could be made, and then Take must be called on the connection's own schedule.
  int WakeFd() const { return wakeFd_; }

  void PushLine(const std::string& line);
  void PushEvent(Frame frame);

  struct Batch {
    std::vector<Frame> frames;
    bool overflowed = false;  // a device event was lost
  };
  // Everything waiting, oldest first, and clears the wake.
  Batch Take();

 private:
  void Wake();
  void PushLocked(Frame frame);

  std::mutex mutex_;
  size_t capacity_;
  std::vector<Frame> frames_;
  uint64_t linesLost_ = 0;
  bool overflowed_ = false;
  int wakeFd_ = -1;
};

// The frame of one trace line as followers receive it.
Outbox::Frame TraceLineFrame(const std::string& line);

}  // namespace emu
