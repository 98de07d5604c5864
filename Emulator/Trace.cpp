/*
 * Stamps each added line with the time since construction, keeps only the newest capacity_ lines,
 * and passes each line to every follower registered when it was added.
 */
#include "Trace.h"

#include <cstdio>

namespace emu {

// A capacity of 0 is raised to 1 so the ring always keeps the newest line.
TraceLog::TraceLog(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void TraceLog::Add(const std::string& text) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  char stamp[32];
  // 12345 ms elapsed gives "      12.345 ": seconds padded to eight places, then milliseconds.
  std::snprintf(stamp, sizeof stamp, "%8lld.%03lld ", static_cast<long long>(elapsed.count() / 1000),
                static_cast<long long>(elapsed.count() % 1000));
  const std::string line = stamp + text;
  std::vector<std::shared_ptr<Follower>> followers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    while (lines_.size() > capacity_) lines_.pop_front();
    // Followers are copied under the lock and called after it is released, so a follower may call
    // Follow or Unfollow without deadlock; the shared_ptr keeps a follower alive if it is
    // unfollowed meanwhile.
    for (const auto& [id, f] : followers_) followers.push_back(f);
  }
  for (const auto& f : followers) (*f)(line);
}

std::vector<std::string> TraceLog::Lines(size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Count 0 or more than the stored lines yields all of them: 3 stored and count 5 gives 3.
  const size_t n = count == 0 || count > lines_.size() ? lines_.size() : count;
  return std::vector<std::string>(lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end());
}

void TraceLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

uint64_t TraceLog::Follow(Follower follower) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids start at 1 and only grow, so 0 never names a follower.
  const uint64_t id = nextId_++;
  followers_[id] = std::make_shared<Follower>(std::move(follower));
  return id;
}

void TraceLog::Unfollow(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  followers_.erase(id);
}

}  // namespace emu
