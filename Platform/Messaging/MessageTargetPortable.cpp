// Message targets without a window system: numbered queues in a process-wide registry.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "Messaging/MessageTarget.h"

namespace plat {

namespace {

// Holds one target's queue. Its id is both the registry key and the handle value, capacity bounds
// the queued messages, and wake, if set, runs after each successful post.
struct TargetQueue {
  std::uintptr_t id = 0;
  std::size_t capacity = 0;
  MessageTarget::WakeFunction wake;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<PostedMessage> queue;
};


// Posting holds the registry lock for the whole post, so a target's destructor, which removes it
// under the same lock, never returns while a post to it is under way.
struct Registry {
  std::mutex mutex;
  // Each entry shares its state with the MessageTarget that owns it.
  std::unordered_map<std::uintptr_t, std::shared_ptr<TargetQueue>> targets;
  std::uintptr_t lastId = 0;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// A handle is just the id cast to a pointer; nothing is stored at that address.
std::uintptr_t IdOf(WindowHandle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

// It derives from TargetQueue, so the registry's pointers to TargetQueue can share it.
struct MessageTarget::State : TargetQueue {};

bool MessageTargetExists(WindowHandle target) {
  // Ids start at 1, so null never names a target.
  if (target == nullptr) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.targets.count(IdOf(target)) != 0;
}

bool PostToTarget(WindowHandle target, unsigned message, std::uintptr_t wParam,
                  std::intptr_t lParam) {
  if (target == nullptr) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.targets.find(IdOf(target));
  if (found == registry.targets.end()) return false;
  TargetQueue& state = *found->second;
  {
    std::lock_guard<std::mutex> queueLock(state.mutex);
    // A full queue refuses the post and keeps what it already has; a capacity of 0 refuses every
    // post.
    if (state.queue.size() >= state.capacity) return false;
    state.queue.push_back(PostedMessage{target, message, wParam, lParam});
  }
  state.arrived.notify_all();
  // wake runs with the registry lock still held, so it must not post, create or destroy a target
  // on this thread.
  if (state.wake) state.wake();
  return true;
}

ComThreadScope::ComThreadScope() = default;
ComThreadScope::~ComThreadScope() = default;

MessageTarget::MessageTarget(std::size_t capacity, WakeFunction wake)
    : state_(std::make_shared<State>()) {
  state_->capacity = capacity;
  state_->wake = std::move(wake);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  state_->id = ++registry.lastId;  // 64-bit: never wraps in practice, so never reused
  registry.targets.emplace(state_->id, state_);
}

// After this, posts to the handle fail; any message still queued goes away with the state.
MessageTarget::~MessageTarget() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.targets.erase(state_->id);
}

WindowHandle MessageTarget::Handle() const { return reinterpret_cast<WindowHandle>(state_->id); }

// Messages come out in the order they were posted.
bool MessageTarget::Peek(PostedMessage& out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->queue.empty()) return false;
  out = state_->queue.front();
  state_->queue.pop_front();
  return true;
}

bool MessageTarget::Wait(PostedMessage& out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is checked first, so a message already queued returns at once and spurious
  // wakeups are waited out; a zero timeout only checks.
  if (!state_->arrived.wait_for(lock, timeout, [this] { return !state_->queue.empty(); }))
    return false;
  out = state_->queue.front();
  state_->queue.pop_front();
  return true;
}

}  // namespace plat
