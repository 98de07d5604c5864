// The wire trace: one line per command (unit, block bytes, direction, length, result and the
// decoded fields, secrets masked) and the module's own lines. Kept in a ring of recent lines and
// handed to followers as they come.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace emu {

class TraceLog {
 public:
  using Follower = std::function<void(const std::string& line)>;

  explicit TraceLog(size_t capacity = 20000);
  // Adds a line, stamped with the seconds since the log was made.
  void Add(const std::string& text);
  // The last `count` lines (all when 0), oldest first.
  std::vector<std::string> Lines(size_t count = 0) const;
  void Clear();
  // Calls `follower` for every later line until Unfollow, on the thread that adds the line, often
  // with a disk's lock held: a follower must not block (the daemon queues the line for its client).
  uint64_t Follow(Follower follower);
  void Unfollow(uint64_t id);

 private:
  mutable std::mutex mutex_;
  size_t capacity_;
  std::deque<std::string> lines_;
  std::map<uint64_t, std::shared_ptr<Follower>> followers_;
  uint64_t nextId_ = 1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace emu
