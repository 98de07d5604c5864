#include "Outbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "Emu/EmuProtocol.h"

namespace emu {

using namespace plat::emuwire;

Outbox::Frame TraceLineFrame(const std::string& line) {
  Writer w;
  w.Text(line);
  return EncodeFrame(kTraceLine, 0, w.Data());
}

Outbox::Outbox(size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Outbox::~Outbox() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Outbox::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);  // a counter: never blocks
}

void Outbox::PushLocked(Frame frame) {
  if (frames_.empty()) Wake();
  frames_.push_back(std::move(frame));
}

void Outbox::PushLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frames_.size() >= capacity_) {
    ++linesLost_;
    return;
  }
  PushLocked(TraceLineFrame(line));
}

void Outbox::PushEvent(Frame frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (overflowed_) return;
  if (frames_.size() >= capacity_) {
    overflowed_ = true;
    Wake();
    return;
  }
  PushLocked(std::move(frame));
}

Outbox::Batch Outbox::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wakeFd_ >= 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
  }
  Batch batch;
  batch.frames.swap(frames_);
  // Lines are lost only while the queue is full, so after every line taken now: the gap is
  // reported where it is (the report may go one over the bound).
  if (linesLost_ != 0) {
    batch.frames.push_back(TraceLineFrame("lines lost: " + std::to_string(linesLost_)));
    linesLost_ = 0;
  }
  batch.overflowed = overflowed_;
  return batch;
}

}  // namespace emu
