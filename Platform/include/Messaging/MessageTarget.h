// Message targets: how a worker thread reports to the thread that runs a user interface.
//
// On Windows a target is a window handle and a message goes into the window's message queue.
// Elsewhere a target is a MessageTarget owned by whoever runs the user-interface loop (a GUI
// main loop, a test); its handle is a number that is never reused, so a post to the handle of a
// target that is gone fails instead of reaching another one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// A window handle on Windows (an HWND converts to it), a MessageTarget's number elsewhere.
// Null names no target.
using WindowHandle = void*;

struct PostedMessage {
  WindowHandle target = nullptr;
  unsigned message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// True while the target exists.
bool MessageTargetExists(WindowHandle target);

// Queues one message for the target's thread and returns without waiting for it. False when
// the target is gone or its queue cannot take the message now.
bool PostToTarget(WindowHandle target, unsigned message, std::uintptr_t wParam,
                  std::intptr_t lParam);

// Sets up the calling thread for the system's component services (COM on Windows) for the
// lifetime of the scope; nothing to do elsewhere. Worker threads that run callers' code hold one.
class ComThreadScope {
 public:
  ComThreadScope();
  ~ComThreadScope();
  ComThreadScope(const ComThreadScope&) = delete;
  ComThreadScope& operator=(const ComThreadScope&) = delete;

 private:
  bool initialised_ = false;
};

// A target owned by the thread that reads its messages.
//
// On Windows it is a message-only window of the creating thread: use it, and destroy it, on that
// thread. Elsewhere any thread may read it. `capacity` bounds the queue (a post to a full queue
// fails, as it does on a Windows queue that holds its limit); Windows ignores it. `wake`, when
// given (not on Windows), runs on the posting thread after each message was queued, so that a
// main loop can be woken; it must return quickly and must neither create nor destroy targets.
class MessageTarget {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;
  using WakeFunction = std::function<void()>;

  explicit MessageTarget(std::size_t capacity = kDefaultCapacity, WakeFunction wake = {});
  // The handle stops naming a target; messages still queued are dropped.
  ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  // Null when the system could not create the target.
  WindowHandle Handle() const;
  // Takes the oldest queued message; false when there is none.
  bool Peek(PostedMessage& out);
  // As Peek, waiting up to `timeout` for a message to arrive.
  bool Wait(PostedMessage& out, std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace plat
