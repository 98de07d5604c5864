// The daemon's side of the emulator protocol: serves one host (its disks) to a bounded number of
// clients on a Unix-domain socket or a loopback TCP port.
//
// Each client has its own thread and its own handles; no lock is held while a socket is read or
// written, so a client that stops reading or vanishes in the middle of a command costs only its
// own thread, and its handles and subscriptions go with it. Trace lines and device events reach a
// subscriber through its own bounded queue, written by its connection's thread; the disk and the
// host never wait for a subscriber. A finished client's thread is joined as soon as it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "Emu/EmuSocket.h"
#include "Host.h"

namespace emu {

struct ServerLimits {
  // Connections served at once; one more is answered with a refusal and closed.
  uint32_t maxClients = 64;
  // A connection that holds no handle and no subscription and sends no frame for this long is
  // closed (its client connects again on its next request).
  std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
  // A frame whose first byte came must be whole within this.
  std::chrono::milliseconds frameTimeout{std::chrono::seconds(10)};
  // A client that takes no byte of a frame for this long is disconnected.
  std::chrono::milliseconds sendTimeout{std::chrono::seconds(5)};
  // Trace lines and device events waiting for one subscriber.
  size_t queueFrames = 1000;
};

class Server {
 public:
  Server(std::shared_ptr<Host> host, ControlContext context, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; Address() then names what was bound (the port chosen for port 0).
  bool Listen(const std::string& address, std::string& error);
  // Admits a client only after a hello that carries `token` (set before Serve(); empty: any).
  void RequireToken(std::string token) { token_ = std::move(token); }
  const std::string& Address() const { return address_; }
  // Accepts clients until Stop(); returns once every client thread has ended and been joined.
  void Serve();
  // May be called from any thread, also before Serve().
  void Stop();

  struct Client;

 private:
  void Start(plat::emuwire::Socket socket);
  void RunClient(Client& client);
  void Refuse(Client& client);
  // Answers one request; false when the connection is to end (not this protocol).
  bool Answer(Client& client, const plat::emuwire::Frame& f);
  void Subscribe(Client& client, uint8_t what);
  void Finish(const std::shared_ptr<Client>& client);
  void Reap();

  std::shared_ptr<Host> host_;
  ControlContext context_;
  ServerLimits limits_;
  plat::emuwire::Socket listener_;
  std::string address_;
  std::string token_;

  std::mutex mutex_;
  bool stopping_ = false;
  uint32_t served_ = 0;    // clients being served
  uint32_t refusing_ = 0;  // clients being told that there is no room
  std::list<std::shared_ptr<Client>> clients_;
  std::vector<std::thread> finished_;  // threads that ended and are not joined yet
  std::condition_variable changed_;    // a client finished
  bool reaperStop_ = false;
};

}  // namespace emu
