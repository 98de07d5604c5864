/*
 * Exports the host's disks over USB/IP. Serve accepts connections and runs each Client on its own
 * thread in Run, which reads one request. A device-list request is answered and the connection
 * ends. A successful import continues in Link, which feeds URBs to a MassStorage device until the
 * connection ends. mutex_ guards clients_, imported_, stopping_ and each client's idle and detach
 * flags, which the client threads, Serve and OnEvent share. Reap joins finished client threads.
 */
#include "UsbIpServer.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "MassStorage.h"
#include "UsbIpWire.h"

namespace emu::usb {
namespace {

// Disk 3 becomes "1-3".
std::string BusIdOf(uint32_t disk) { return "1-" + std::to_string(disk); }

// The disk of a unit path "emu:diskN/lunM"; 0 for anything else.
uint32_t DiskOfPath(const std::string& path) {
  unsigned disk = 0;
  char slash = 0;
  // Requires a slash right after the number: "emu:disk3/lun0" gives 3, and "emu:disk3" gives 0.
  if (std::sscanf(path.c_str(), "emu:disk%u%c", &disk, &slash) != 2 || slash != '/') return 0;
  return disk;
}

uint32_t DiskOfBusId(const std::string& busId) {
  unsigned disk = 0;
  char tail = 0;
  // Exactly one conversion is required, so "1-3" gives 3 while "1-3x" gives 0.
  if (std::sscanf(busId.c_str(), "1-%u%c", &disk, &tail) != 1) return 0;
  return disk;
}

// How disk `disk` is described to a client that lists or imports it.
usbip::ExportedDevice ExportOf(uint32_t disk, const Disk& d) {
  const DeviceIdentity id = IdentityOf(d.State());
  usbip::ExportedDevice e;
  e.path = "/sys/devices/emulated/usb1/" + BusIdOf(disk);
  e.busId = BusIdOf(disk);
  e.deviceNumber = disk + 1;
  e.vendorId = id.vendorId;
  e.productId = id.productId;
  e.bcdDevice = id.bcdDevice;
  // Class, subclass and protocol match the interface descriptor MassStorage sends.
  e.interfaces = {{0x08, 0x06, 0x50}};  // mass storage, SCSI, Bulk-Only
  return e;
}

// The largest transfer buffer a URB may carry on this link.
constexpr int32_t kMaxUrbBytes = 1 << 20;

}  // namespace

UsbIpServer::UsbIpServer(std::shared_ptr<Host> host, uint32_t maxClients)
    : host_(std::move(host)), maxClients_(maxClients) {
  subscription_ = host_->Subscribe([this](const plat::DeviceEvent& e) { OnEvent(e); });
}

// Unsubscribing first keeps OnEvent off clients_ while they are torn down; then sockets are shut
// and every thread is joined.
UsbIpServer::~UsbIpServer() {
  host_->Unsubscribe(subscription_);
  Stop();
  Reap(true);
}

bool UsbIpServer::Listen(const std::string& address, std::string& error) {
  plat::emuwire::Address parsed;
  if (!plat::emuwire::ParseAddress(address, parsed, error)) return false;
  if (parsed.isUnix) {
    error = "USB/IP is served on tcp:127.0.0.1:PORT only";
    return false;
  }
  listener_ = plat::emuwire::Listen(address, address_, error);
  return listener_.Valid();
}

// Shutting the listener releases Accept in Serve, and shutting client sockets ends their blocking
// receives.
void UsbIpServer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  listener_.Shutdown();
  for (auto& c : clients_) c.socket.Shutdown();
}

void UsbIpServer::Reap(bool all) {
  std::list<Client> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished clients are moved out under the lock and joined after it, since an ending thread
    // takes mutex_ in Run. splice keeps each Client at its address, so a running thread's
    // reference stays valid.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (all || it->done) {
        auto next = std::next(it);
        finished.splice(finished.end(), clients_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c.thread.joinable()) c.thread.join();
  }
}

void UsbIpServer::Serve() {
  while (true) {
    plat::emuwire::Socket socket = plat::emuwire::Accept(listener_);
    Reap(false);
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is checked after Accept returns, since Stop shuts the listener to wake it.
    if (stopping_) break;
    if (!socket.Valid()) continue;
    // Refused sockets are destroyed at the end of the iteration.
    if (clients_.size() >= maxClients_) continue;  // closed at once: the client sees the refusal
    socket.SetSendTimeout(5000);
    Client& client = clients_.emplace_back();
    client.socket = std::move(socket);
    // std::list never moves its elements, so the thread's reference to client holds until Reap
    // removes it.
    client.thread = std::thread([this, &client] { Run(client); });
  }
  Reap(true);
}

void UsbIpServer::OnEvent(const plat::DeviceEvent& e) {
  // Non-disk paths give disk 0, which no imported client holds.
  if (e.kind != plat::DeviceEvent::kRemoval) return;
  const uint32_t disk = DiskOfPath(e.path);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : clients_) {
    if (c.disk != disk || disk == 0) continue;
    // A busy link is left to Link, which returns once the current command's status is out.
    if (c.idle) {
      c.socket.Shutdown();  // the client's kernel sees the device pulled out
    } else {
      c.detach = true;
    }
  }
}

std::vector<uint8_t> UsbIpServer::DeviceList() {
  std::set<uint32_t> presenting;
  // Only disks presenting at least one unit are listed, in ascending number from the set.
  for (const auto& u : host_->Units()) presenting.insert(u.disk);
  std::vector<uint8_t> body;
  uint32_t count = 0;
  for (uint32_t disk : presenting) {
    auto d = host_->DiskByNumber(disk);
    if (!d) continue;
    const auto record = usbip::EncodeDevice(ExportOf(disk, *d), true);
    body.insert(body.end(), record.begin(), record.end());
    ++count;
  }
  std::vector<uint8_t> out = usbip::EncodeOpHeader(usbip::kRepDevlist, 0);
  out.resize(out.size() + 4);
  // The reply is the op header, then a big-endian device count, then one record per disk.
  PutBe32(out.data() + usbip::kOpHeaderBytes, count);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void UsbIpServer::Run(Client& client) {
  uint8_t header[usbip::kOpHeaderBytes];
  // A client has 10 seconds to send its request; other request codes close the connection.
  client.socket.SetReceiveTimeout(10000);
  if (client.socket.RecvAll(header, sizeof header)) {
    const usbip::OpHeader op = usbip::DecodeOpHeader(std::span<const uint8_t, usbip::kOpHeaderBytes>(header));
    if (op.code == usbip::kReqDevlist) {
      const auto reply = DeviceList();
      client.socket.SendAll(reply.data(), reply.size());
    } else if (op.code == usbip::kReqImport) {
      uint8_t busId[usbip::kBusIdBytes];
      if (client.socket.RecvAll(busId, sizeof busId)) {
        const uint32_t disk = DiskOfBusId(usbip::DecodeBusId(std::span<const uint8_t, usbip::kBusIdBytes>(busId)));
        if (Import(client, disk)) Link(client);
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Releasing the import lets the disk be imported again.
  if (client.disk != 0) {
    imported_.erase(client.disk);
    host_->Trace()->Add("disk " + std::to_string(client.disk) + " | usbip detached");
  }
  client.socket.Shutdown();
  client.done = true;
}

bool UsbIpServer::Import(Client& client, uint32_t disk) {
  auto d = disk == 0 ? nullptr : host_->DiskByNumber(disk);
  bool presenting = false;
  for (const auto& u : host_->Units()) presenting = presenting || u.disk == disk;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The checks and the claim on imported_ happen under one lock, so two clients cannot import
    // the same disk.
    ok = d && presenting && !stopping_ && imported_.count(disk) == 0;
    if (ok) {
      imported_.insert(disk);
      client.disk = disk;
    }
  }
  if (!ok) {
    // A refusal is a bare header with status 1.
    const auto reply = usbip::EncodeOpHeader(usbip::kRepImport, 1);
    client.socket.SendAll(reply.data(), reply.size());
    return false;
  }
  std::vector<uint8_t> reply = usbip::EncodeOpHeader(usbip::kRepImport, 0);
  const auto record = usbip::EncodeDevice(ExportOf(disk, *d), false);
  reply.insert(reply.end(), record.begin(), record.end());
  host_->Trace()->Add("disk " + std::to_string(disk) + " | usbip attached");
  return client.socket.SendAll(reply.data(), reply.size());
}

void UsbIpServer::Link(Client& client) {
  // The device lives for this link; returning destroys it and closes its unit handles.
  MassStorage device(host_, client.disk);
  client.socket.SetReceiveTimeout(0);  // a quiet device is normal
  std::vector<uint8_t> out;
  while (true) {
    uint8_t header[usbip::kUrbHeaderBytes];
    // A failed receive ends the link; this includes the shutdowns from OnEvent and Stop.
    if (!client.socket.RecvAll(header, sizeof header)) return;
    const usbip::UrbCommand c =
        usbip::DecodeUrbCommand(std::span<const uint8_t, usbip::kUrbHeaderBytes>(header));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Marks the link busy so a removal event defers the cut.
      client.idle = false;
    }
    std::vector<uint8_t> reply;
    if (c.command == usbip::kCmdUnlink) {
      // URBs are answered in order as they come, so the one to unlink has been answered already.
      reply = usbip::EncodeRetUnlink(c, usbip::kStatusOk);
    } else if (c.command == usbip::kCmdSubmit) {
      // A negative or oversized buffer, or any isochronous packets, ends the link.
      if (c.bufferLength < 0 || c.bufferLength > kMaxUrbBytes || c.packets > 0) return;
      out.clear();
      if (c.direction == usbip::kDirOut && c.bufferLength > 0) {
        out.resize(static_cast<size_t>(c.bufferLength));
        if (!client.socket.RecvAll(out.data(), out.size())) return;
      }
      TransferResult r;
      if (c.ep == 0) {
        r = device.Control(DecodeSetup(c.setup), out);
      } else if (c.ep == kBulkInEndpoint && c.direction == usbip::kDirIn) {
        r = device.BulkIn(static_cast<uint32_t>(c.bufferLength));
      } else if (c.ep == kBulkOutEndpoint && c.direction == usbip::kDirOut) {
        r = device.BulkOut(out);
      } else {
        r.status = usbip::kStatusStall;
      }
      // IN data never exceeds the client's buffer.
      if (c.direction == usbip::kDirIn && r.dataIn.size() > static_cast<size_t>(c.bufferLength))
        r.dataIn.resize(static_cast<size_t>(c.bufferLength));
      // A successful control OUT counts its whole data stage as taken.
      if (c.direction == usbip::kDirOut && c.ep == 0 && r.status == 0) r.taken = static_cast<uint32_t>(out.size());
      reply = usbip::EncodeRetSubmit(c, r.status, r.dataIn, r.taken);
    } else {
      return;  // not this protocol
    }
    if (!client.socket.SendAll(reply.data(), reply.size())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Idle only once the device waits for a new command block. A removal during a data phase sets
    // detach, and the link lasts until that command's status is sent.
    client.idle = device.Idle();
    if (client.detach && client.idle) return;
  }
}

}  // namespace emu::usb
