// The daemon's side of the emulator protocol: serves one host (its disks) to any number of
// clients on a Unix-domain socket or a loopback TCP port.
//
// Each client has its own thread and its own handles; no lock is held while a socket is read or
// written, so a client that stops reading or vanishes in the middle of a command costs only its
// own thread, and its handles and subscriptions go with it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "Emu/EmuSocket.h"
#include "Host.h"

namespace emu {

class Server {
 public:
  Server(std::shared_ptr<Host> host, ControlContext context);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; Address() then names what was bound (the port chosen for port 0).
  bool Listen(const std::string& address, std::string& error);
  const std::string& Address() const { return address_; }
  // Accepts clients until Stop(); returns once every client thread has ended.
  void Serve();
  // May be called from any thread, also before Serve().
  void Stop();

  struct Client;

 private:
  void RunClient(const std::shared_ptr<Client>& client);

  std::shared_ptr<Host> host_;
  ControlContext context_;
  plat::emuwire::Socket listener_;
  std::string address_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Client>> clients_;
  std::vector<std::thread> threads_;
};

}  // namespace emu
