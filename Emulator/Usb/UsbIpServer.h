// The host's disks as USB devices over USB/IP, for a Linux kernel's virtual host controller
// (vhci-hcd) and its `usbip` tool: disk N is exported as bus id "1-N".
//
// A client first lists or imports over a fresh connection; an import that succeeds turns that
// connection into the device's link, answered by a MassStorage device made at that moment. A disk
// can be imported while it presents units and nobody holds it. When its units go away (a unit
// switch, a reset, an unplug) the link is closed, which the client's kernel sees as the device
// being pulled out; a command under way (the one that switched the units) is answered first, as
// the real disk answers before it re-enumerates. Once the units are back, the disk can be imported again.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Emu/EmuSocket.h"
#include "Host.h"

namespace emu::usb {

class UsbIpServer {
 public:
  explicit UsbIpServer(std::shared_ptr<Host> host, uint32_t maxClients = 16);
  ~UsbIpServer();
  UsbIpServer(const UsbIpServer&) = delete;
  UsbIpServer& operator=(const UsbIpServer&) = delete;

  // Binds "tcp:127.0.0.1:PORT" (port 0: any); Address() then names what was bound.
  bool Listen(const std::string& address, std::string& error);
  const std::string& Address() const { return address_; }
  // Accepts clients until Stop(); returns once every client thread has ended.
  void Serve();
  void Stop();

 private:
  struct Client {
    plat::emuwire::Socket socket;
    uint32_t disk = 0;  // the imported disk; 0 before an import
    bool idle = true;   // between commands: the link can be cut at once
    bool detach = false;  // the units went away: cut the link once the command under way is answered
    bool done = false;
    std::thread thread;
  };
  void Run(Client& client);
  bool Import(Client& client, uint32_t disk);
  void Link(Client& client);
  void OnEvent(const plat::DeviceEvent& event);
  std::vector<uint8_t> DeviceList();
  void Reap(bool all);

  std::shared_ptr<Host> host_;
  uint32_t maxClients_;
  uint64_t subscription_ = 0;
  plat::emuwire::Socket listener_;
  std::string address_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<Client> clients_;
  std::set<uint32_t> imported_;
};

}  // namespace emu::usb
