#include "Server.h"

#include <set>

namespace emu {

using namespace plat::emuwire;

namespace {
constexpr uint32_t kErrInvalidHandle = 6;
constexpr uint32_t kSendTimeoutMs = 5000;
constexpr uint32_t kMaxByteTransfer = 1u << 20;

Unit ToWire(const PresentedUnit& u) {
  Unit w;
  w.disk = u.disk;
  w.lun = u.lun;
  w.kind = u.kind;
  w.letter = u.letter;
  w.driveType = static_cast<uint8_t>(u.driveType);
  w.deviceClass = u.deviceClass;
  w.physicalIndex = u.physicalIndex;
  w.bytes = u.bytes;
  w.blockSize = u.blockSize;
  w.path = u.path;
  return w;
}
}  // namespace

struct Server::Client {
  Socket socket;
  std::mutex sendMutex;
  std::set<uint64_t> handles;
  uint64_t subscription = 0;
  uint64_t traceFollow = 0;

  // Sends one frame; a client that does not take it within the send timeout is cut off.
  void Send(uint8_t type, uint32_t id, const std::vector<uint8_t>& body) {
    const std::vector<uint8_t> frame = EncodeFrame(type, id, body);
    std::lock_guard<std::mutex> lock(sendMutex);
    if (!socket.SendAll(frame.data(), frame.size())) socket.Shutdown();
  }
};

Server::Server(std::shared_ptr<Host> host, ControlContext context)
    : host_(std::move(host)), context_(std::move(context)) {}

Server::~Server() {
  Stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

bool Server::Listen(const std::string& address, std::string& error) {
  listener_ = plat::emuwire::Listen(address, address_, error);
  return listener_.Valid();
}

void Server::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  listener_.Shutdown();
  for (const auto& c : clients_) c->socket.Shutdown();
}

void Server::Serve() {
  for (;;) {
    Socket s = Accept(listener_);
    if (!s.Valid()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) break;
      }
      // A client that gave up before it was taken, or no descriptors left for a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) break;
    auto client = std::make_shared<Client>();
    client->socket = std::move(s);
    client->socket.SetSendTimeout(kSendTimeoutMs);
    clients_.push_back(client);
    threads_.emplace_back([this, client] {
      RunClient(client);
      std::lock_guard<std::mutex> done(mutex_);
      std::erase(clients_, client);
    });
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto& c : clients_) c->socket.Shutdown();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void Server::RunClient(const std::shared_ptr<Client>& client) {
  Frame f;
  while (client->socket.ReadFrame(f)) {
    Reader r(f.body);
    Writer w;
    const uint8_t reply = static_cast<uint8_t>(f.type | kReplyBit);
    switch (f.type) {
      case kHello: {
        if (r.U32() != kMagic) {
          client->socket.Shutdown();
          break;
        }
        w.U16(kVersion).Text("secdisk-emu");
        break;
      }
      case kList: {
        const auto units = host_->Units();
        w.U32(host_->LogicalDrives()).U32(static_cast<uint32_t>(units.size()));
        for (const auto& u : units) w.Put(ToWire(u));
        break;
      }
      case kOpen: {
        const std::string path = r.Text(4096);
        uint32_t error = plat::kErrInvalidParam;
        uint64_t handle = 0;
        if (r.Ok()) handle = host_->Open(path, error);
        if (handle != 0) client->handles.insert(handle);
        w.U32(error).U64(handle);
        break;
      }
      case kClose: {
        const uint64_t handle = r.U64();
        if (client->handles.erase(handle) != 0) host_->Close(handle);
        break;
      }
      case kScsi: {
        const uint64_t handle = r.U64();
        const uint8_t cdbLength = r.U8();
        uint8_t cdb[16] = {};
        r.Raw(cdb, sizeof cdb);
        const uint8_t direction = r.U8();
        const uint32_t length = r.U32();
        const std::vector<uint8_t> out = r.Bytes(plat::kMaxScsiTransfer);
        plat::ScsiReply result;
        std::vector<uint8_t> in;
        if (!r.Ok() || cdbLength > 16 || (direction == plat::kDataOut && out.size() != length)) {
          result.systemError = plat::kErrInvalidParam;
        } else if (client->handles.count(handle) == 0) {
          result.systemError = kErrInvalidHandle;
        } else {
          result = host_->Scsi(handle, cdb, cdbLength, direction, length, out.data(), in);
        }
        w.U8(result.completed ? 1 : 0).U32(result.systemError).U8(result.scsiStatus);
        w.Raw(result.sense.data(), result.sense.size()).Bytes(in);
        w.U32(result.residual).U8(static_cast<uint8_t>(result.Result()));
        break;
      }
      case kRead: {
        const uint64_t handle = r.U64();
        const uint64_t offset = r.U64();
        const uint32_t length = r.U32();
        std::vector<uint8_t> data;
        uint32_t error = plat::kErrInvalidParam;
        if (r.Ok() && length <= kMaxByteTransfer) {
          data.resize(length);
          error = client->handles.count(handle) ? host_->Read(handle, offset, data.data(), length) : kErrInvalidHandle;
          if (error != 0) data.clear();
        }
        w.U32(error).Bytes(data);
        break;
      }
      case kWrite: {
        const uint64_t handle = r.U64();
        const uint64_t offset = r.U64();
        const std::vector<uint8_t> data = r.Bytes(kMaxByteTransfer);
        uint32_t error = plat::kErrInvalidParam;
        if (r.Ok()) {
          error = client->handles.count(handle)
                      ? host_->Write(handle, offset, data.data(), static_cast<uint32_t>(data.size()))
                      : kErrInvalidHandle;
        }
        w.U32(error);
        break;
      }
      case kQuery: {
        const uint64_t handle = r.U64();
        DeviceQuery q;
        const uint32_t error = client->handles.count(handle) ? host_->Query(handle, q) : kErrInvalidHandle;
        w.U32(error).U64(q.length).U32(q.number.deviceClass).U32(q.number.number).U32(q.number.partition);
        w.Text(q.serial);
        break;
      }
      case kSubscribe: {
        const uint8_t what = r.U8();
        std::weak_ptr<Client> weak = client;
        if (what == kDeviceEvents && client->subscription == 0) {
          client->subscription = host_->Subscribe([weak](const plat::DeviceEvent& e) {
            const auto c = weak.lock();
            if (!c) return;
            Writer ev;
            Unit u;
            u.letter = e.letter;
            u.driveType = static_cast<uint8_t>(e.driveType);
            u.path = e.path;
            ev.U8(static_cast<uint8_t>(e.kind)).Put(u);
            c->Send(kDeviceEvent, 0, ev.Data());
          });
        } else if (what == kTraceLines && client->traceFollow == 0) {
          client->traceFollow = host_->Trace()->Follow([weak](const std::string& line) {
            const auto c = weak.lock();
            if (!c) return;
            Writer ev;
            ev.Text(line);
            c->Send(kTraceLine, 0, ev.Data());
          });
        }
        break;
      }
      case kControl: {
        const std::string request = r.Text();
        w.Text(r.Ok() ? RunControl(*host_, request, context_) : std::string("{\"ok\":false}"));
        break;
      }
      default:
        client->socket.Shutdown();  // not this protocol
        break;
    }
    client->Send(reply, f.id, w.Data());
  }
  if (client->subscription != 0) host_->Unsubscribe(client->subscription);
  if (client->traceFollow != 0) host_->Trace()->Unfollow(client->traceFollow);
  for (uint64_t h : client->handles) host_->Close(h);
  client->handles.clear();
}

}  // namespace emu
