// Stream sockets for the emulator protocol: Unix-domain sockets (Linux) and TCP on the loopback
// address only (Linux and Windows).
#pragma once

#include <cstdint>
#include <string>

#include "Emu/EmuProtocol.h"

namespace plat::emuwire {

class Socket {
 public:
  Socket() = default;
  explicit Socket(intptr_t native) : native_(native) {}
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Valid() const { return native_ != kInvalid; }
  intptr_t Native() const { return native_; }
  // All bytes or false (the peer went away, an error, or a time-out: see TimedOut()).
  bool SendAll(const void* data, size_t size);
  bool RecvAll(void* data, size_t size);
  // One whole frame; false on a closed connection, a frame over kMaxFrame or a time-out.
  bool ReadFrame(Frame& frame);
  // True when the last SendAll, RecvAll or ReadFrame failed because its time-out ran out.
  bool TimedOut() const { return timedOut_; }
  // Ends both directions; a thread blocked in RecvAll returns.
  void Shutdown();
  // A send that cannot go on for this long fails (a stuck peer does not hold the sender).
  void SetSendTimeout(uint32_t milliseconds);
  // A receive that gets no byte for this long fails; 0 waits for ever.
  void SetReceiveTimeout(uint32_t milliseconds);

  static constexpr intptr_t kInvalid = -1;

 private:
  void Close();
  intptr_t native_ = kInvalid;
  bool timedOut_ = false;
};

// The parts of "unix:PATH" or "tcp:127.0.0.1:PORT" ("tcp:localhost:PORT" too); false with a message
// for anything else, including a TCP address off the loopback.
struct Address {
  bool isUnix = false;
  std::string path;
  uint16_t port = 0;
};
bool ParseAddress(const std::string& text, Address& address, std::string& error);

// With a time-out, connecting and every later send and receive that makes no progress for that
// long fail (a peer that accepts nothing or answers nothing does not hold the caller).
Socket Connect(const std::string& address, std::string& error, uint32_t timeoutMs = 0);
// Binds and listens; `bound` receives the address actually bound (the port chosen for port 0).
Socket Listen(const std::string& address, std::string& bound, std::string& error);
Socket Accept(Socket& listener);

}  // namespace plat::emuwire
