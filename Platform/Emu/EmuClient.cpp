// The Emu platform backend of a process that reaches the emulator daemon over a socket
// (ZARNET_EMULATOR=unix:PATH or tcp:127.0.0.1:PORT): the daemon's presented units are the drives,
// every command and transfer is one request, and arrivals and removals come as events.
//
// A lost connection fails the requests in flight; the next request connects again. Handles opened
// before that belong to the old connection and fail as devices that went away. While someone
// subscribes to device events, the loss is an event of its own (kSourceLost) and the client
// connects again by itself, once a second, until the daemon answers (kSourceBack).
//
// No reply is awaited for ever: connecting, the hello and every reply have the reply time-out
// (a command's own time-out comes on top for a pass-through). A daemon that lets it run out is
// taken for stalled: the connection is dropped, the requests in flight fail, and Status() says that
// the emulator did not answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Emu/EmuClient.h"
#include "Emu/EmuProtocol.h"
#include "Emu/EmuSocket.h"

namespace plat::emuwire {
namespace {

constexpr uint32_t kErrDeviceGone = 1167;  // as ERROR_DEVICE_NOT_CONNECTED
constexpr auto kReconnectInterval = std::chrono::seconds(1);

// "15 s", "0.25 s": a time-out as messages show it.
std::string Shown(std::chrono::milliseconds t) {
  const auto ms = t.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

class Connection {
 public:
  Connection(std::string address, std::chrono::milliseconds replyTimeout)
      : address_(std::move(address)), replyTimeout_(replyTimeout) {}
  ~Connection() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      socket_.Shutdown();
    }
    lostWake_.notify_all();
    if (reconnector_.joinable()) reconnector_.join();
    if (reader_.joinable()) reader_.join();
    {
      std::lock_guard<std::mutex> lock(eventMutex_);
      stopEvents_ = true;
    }
    eventWake_.notify_all();
    if (dispatcher_.joinable()) dispatcher_.join();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One request and its reply; false when the daemon cannot be reached, the connection broke or
  // no reply came within the reply time-out plus `extra`. `generation` receives the connection
  // the request went over.
  bool Call(uint8_t type, const std::vector<uint8_t>& body, Frame& reply, uint64_t* generation = nullptr,
            std::chrono::milliseconds extra = {}) {
    if (!EnsureConnected()) return false;
    uint32_t id = 0;
    uint64_t gen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!connected_) return false;
      id = nextId_++;
      if (id == 0) id = nextId_++;
      pending_[id] = Pending{};
      gen = generation_;
    }
    if (generation) *generation = gen;
    const std::vector<uint8_t> frame = EncodeFrame(type, id, body);
    bool sent = false;
    {
      std::lock_guard<std::mutex> lock(sendMutex_);
      sent = socket_.SendAll(frame.data(), frame.size());
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (sent) cv_.wait_for(lock, replyTimeout_ + extra, [&] { return pending_[id].done; });
    Pending p = std::move(pending_[id]);
    pending_.erase(id);
    if (!p.done && gen == generation_ && connected_) {
      // Unsent bytes leave the stream out of step, and a daemon that lets a reply wait this long
      // is stalled: either way this connection is done with, and the reader ends it.
      socket_.Shutdown();
      if (sent) {
        std::lock_guard<std::mutex> reason(reasonMutex_);
        unanswered_ = true;
      }
    }
    if (!p.done || !p.ok || p.frame.type != (type | kReplyBit)) return false;
    reply = std::move(p.frame);
    return true;
  }

  uint64_t Generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_ ? generation_ : 0;
  }

  // Connects when not connected; false with the reason when the daemon cannot be reached, and
  // false too while a request has gone unanswered and none has been answered since. `stalled`
  // tells that the daemon took the connection and then did not answer.
  bool Reach(std::string& error, bool& stalled) {
    const bool connected = EnsureConnected();
    std::lock_guard<std::mutex> lock(reasonMutex_);
    if (connected && !unanswered_) return true;
    error = lastError_;
    stalled = !connected ? stalled_ : true;
    return false;
  }

  const std::string& Address() const { return address_; }
  std::chrono::milliseconds ReplyTimeout() const { return replyTimeout_; }

  uint64_t AddSubscriber(DeviceEventHandler handler) {
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(subscribersMutex_);
      id = nextSubscriber_++;
      subscribers_[id] = std::move(handler);
    }
    {
      std::lock_guard<std::mutex> lock(eventMutex_);
      if (!dispatcher_.joinable()) dispatcher_ = std::thread([this] { Dispatch(); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!reconnector_.joinable()) reconnector_ = std::thread([this] { Reconnect(); });
    }
    wantEvents_ = true;
    Frame reply;
    Writer w;
    w.U8(kDeviceEvents);
    Call(kSubscribe, w.Data(), reply);
    return id;
  }

  void RemoveSubscriber(uint64_t id) {
    if (std::this_thread::get_id() == dispatcher_.get_id()) {
      subscribers_.erase(id);  // the dispatcher holds the lock while it calls the handler
      return;
    }
    std::lock_guard<std::mutex> lock(subscribersMutex_);
    subscribers_.erase(id);
  }

 private:
  struct Pending {
    bool done = false;
    bool ok = false;
    Frame frame;
  };

  bool EnsureConnected() {
    std::lock_guard<std::mutex> once(connectMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connected_) return true;
      if (stopping_) return false;
    }
    if (reader_.joinable()) reader_.join();
    std::string error;
    const auto limit = static_cast<uint32_t>(std::max<std::chrono::milliseconds::rep>(replyTimeout_.count(), 1));
    Socket s = Connect(address_, error, limit);
    if (!s.Valid()) return Failed(error, false);
    Writer hello;
    hello.U32(kMagic).U16(kVersion).Text("platform").Text(EmulatorToken());
    const auto frame = EncodeFrame(kHello, 1, hello.Data());
    Frame reply;
    if (!s.SendAll(frame.data(), frame.size()) || !s.ReadFrame(reply)) {
      if (s.TimedOut()) return Failed("no answer within " + Shown(replyTimeout_), true);
      return Failed(address_ + " does not answer as the emulator", false);
    }
    if (reply.type != (kHello | kReplyBit)) return Failed(address_ + " does not answer as the emulator", false);
    Reader r(reply.body);
    const uint16_t version = r.U16();
    if (version == 0 && r.Ok()) return Failed(address_ + " refused the connection: " + r.Text(1024), false);
    if (version != kVersion || !r.Ok()) {
      return Failed(address_ + " speaks another version of the emulator protocol", false);
    }
    s.SetReceiveTimeout(0);  // the reader waits for events as long as the connection lasts
    {
      std::lock_guard<std::mutex> lock(reasonMutex_);
      lastError_.clear();
      stalled_ = false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::lock_guard<std::mutex> sending(sendMutex_);
      socket_ = std::move(s);
      connected_ = true;
      ++generation_;
    }
    reader_ = std::thread([this] { Read(); });
    if (wantEvents_) {
      Writer w;
      w.U8(kDeviceEvents);
      const auto sub = EncodeFrame(kSubscribe, 0, w.Data());  // id 0: the reply is not awaited
      std::lock_guard<std::mutex> lock(sendMutex_);
      socket_.SendAll(sub.data(), sub.size());
    }
    return true;
  }

  bool Failed(std::string error, bool stalled) {
    std::lock_guard<std::mutex> lock(reasonMutex_);
    lastError_ = std::move(error);
    stalled_ = stalled;
    return false;
  }

  void Read() {
    for (;;) {
      Frame f;
      if (!socket_.ReadFrame(f)) break;
      if (f.type & kReplyBit) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = pending_.find(f.id);
        if (it != pending_.end()) {
          it->second.frame = std::move(f);
          it->second.done = it->second.ok = true;
          cv_.notify_all();
          std::lock_guard<std::mutex> reason(reasonMutex_);
          unanswered_ = false;
        }
      } else if (f.type == kDeviceEvent) {
        Reader r(f.body);
        DeviceEvent e;
        e.kind = r.U8() == 2 ? DeviceEvent::kRemoval : DeviceEvent::kArrival;
        const Unit u = r.GetUnit();
        if (!r.Ok()) continue;
        e.letter = u.letter;
        e.driveType = u.driveType;
        e.path = u.path;
        std::lock_guard<std::mutex> lock(eventMutex_);
        events_.push_back(std::move(e));
        eventWake_.notify_all();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = false;
      lost_ = !stopping_;
      for (auto& [id, p] : pending_) p.done = true;  // ok stays false
      cv_.notify_all();
    }
    lostWake_.notify_all();
  }

  void Post(DeviceEvent::Kind kind) {
    DeviceEvent e;
    e.kind = kind;
    std::lock_guard<std::mutex> lock(eventMutex_);
    events_.push_back(std::move(e));
    eventWake_.notify_all();
  }

  // Runs while there are subscribers: reports a lost connection and connects again (which renews
  // the subscription) as soon as the daemon answers.
  void Reconnect() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      lostWake_.wait(lock, [this] { return stopping_ || lost_; });
      if (stopping_) return;
      lost_ = false;
      lock.unlock();
      Post(DeviceEvent::kSourceLost);
      while (!EnsureConnected()) {
        lock.lock();
        if (lostWake_.wait_for(lock, kReconnectInterval, [this] { return stopping_; })) return;
        lock.unlock();
      }
      Post(DeviceEvent::kSourceBack);
      lock.lock();
    }
  }

  void Dispatch() {
    std::unique_lock<std::mutex> lock(eventMutex_);
    for (;;) {
      eventWake_.wait(lock, [this] { return stopEvents_ || !events_.empty(); });
      if (stopEvents_) return;
      DeviceEvent e = std::move(events_.front());
      events_.pop_front();
      lock.unlock();
      {
        std::lock_guard<std::mutex> subscribers(subscribersMutex_);
        std::vector<uint64_t> ids;
        for (const auto& [id, h] : subscribers_) ids.push_back(id);
        for (uint64_t id : ids) {
          const auto it = subscribers_.find(id);
          if (it == subscribers_.end()) continue;
          const DeviceEventHandler handler = it->second;
          handler(e);
        }
      }
      lock.lock();
    }
  }

  std::string address_;
  const std::chrono::milliseconds replyTimeout_;
  std::mutex connectMutex_;
  std::mutex reasonMutex_;
  std::string lastError_;  // why the last connection attempt failed
  bool stalled_ = false;   // the last connection attempt was taken and its hello went unanswered
  bool unanswered_ = false;  // a request's reply timed out and no reply has come since
  std::mutex mutex_;  // socket_ (replacement), connection state, pending requests
  std::condition_variable cv_;
  std::mutex sendMutex_;
  Socket socket_;
  bool connected_ = false;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  uint32_t nextId_ = 1;
  std::map<uint32_t, Pending> pending_;
  std::thread reader_;
  bool lost_ = false;  // the reader saw the connection end; the reconnector has not reported it yet
  std::condition_variable lostWake_;
  std::thread reconnector_;

  std::atomic<bool> wantEvents_{false};
  std::mutex eventMutex_;
  std::condition_variable eventWake_;
  std::deque<DeviceEvent> events_;
  bool stopEvents_ = false;
  std::thread dispatcher_;
  std::mutex subscribersMutex_;
  std::map<uint64_t, DeviceEventHandler> subscribers_;
  uint64_t nextSubscriber_ = 1;
};

class ClientDevice final : public Device {
 public:
  ClientDevice(std::shared_ptr<Connection> c, uint64_t handle, uint64_t generation, std::string path)
      : c_(std::move(c)), handle_(handle), generation_(generation), path_(std::move(path)) {}
  ~ClientDevice() override {
    if (c_->Generation() != generation_) return;
    Writer w;
    w.U64(handle_);
    Frame reply;
    c_->Call(kClose, w.Data(), reply);
  }
  ClientDevice(const ClientDevice&) = delete;
  ClientDevice& operator=(const ClientDevice&) = delete;

  const std::string& Path() const override { return path_; }

  ScsiReply ScsiPassThrough(const ScsiRequest& request) override {
    if (request.cdbLength > request.cdb.size() || request.dataLength > kMaxScsiTransfer ||
        (request.dataLength != 0 && request.data == nullptr)) {
      return FailedReply(request, kErrInvalidParam);
    }
    Writer w;
    w.U64(handle_).U8(request.cdbLength).Raw(request.cdb.data(), 16).U8(request.direction).U32(request.dataLength);
    if (request.direction == kDataOut) {
      w.Bytes({static_cast<const uint8_t*>(request.data), request.dataLength});
    } else {
      w.U32(0);
    }
    Frame frame;
    const std::chrono::milliseconds extra = std::chrono::seconds(request.timeoutSeconds);
    ScsiReply reply =
        Call(kScsi, w, frame, extra) ? ReadScsiReply(frame, request) : FailedReply(request, kErrDeviceGone);
    SettleReply(request, reply);
    return reply;
  }

  uint32_t SetPosition(uint64_t offset) override {
    position_ = offset;
    return 0;
  }

  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override {
    done = 0;
    Writer w;
    w.U64(handle_).U64(position_).U32(length);
    Frame reply;
    if (!Call(kRead, w, reply)) return kErrDeviceGone;
    Reader r(reply.body);
    const uint32_t error = r.U32();
    const std::vector<uint8_t> data = r.Bytes();
    if (!r.Ok()) return kErrIo;
    if (error != 0) return error;
    if (data.size() != length) return kErrIo;
    std::memcpy(buffer, data.data(), length);
    position_ += length;
    done = length;
    return 0;
  }

  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override {
    done = 0;
    Writer w;
    w.U64(handle_).U64(position_).Bytes({static_cast<const uint8_t*>(buffer), length});
    Frame reply;
    if (!Call(kWrite, w, reply)) return kErrDeviceGone;
    Reader r(reply.body);
    const uint32_t error = r.U32();
    if (!r.Ok()) return kErrIo;
    if (error != 0) return error;
    position_ += length;
    done = length;
    return 0;
  }

  uint32_t GetDeviceNumber(DeviceNumber& number) override {
    uint64_t length = 0;
    std::string serial;
    return Query(length, number, serial);
  }
  uint32_t GetLength(uint64_t& bytes) override {
    DeviceNumber number;
    std::string serial;
    return Query(bytes, number, serial);
  }
  uint32_t GetSerialNumber(std::string& serial) override {
    uint64_t length = 0;
    DeviceNumber number;
    return Query(length, number, serial);
  }
  uint32_t HubDescriptorRequest(uint8_t*, uint32_t) override { return kErrNotSupported; }

 private:
  // A handle of a connection that has ended fails at once: a new connection would not know it.
  bool Call(uint8_t type, const Writer& w, Frame& reply, std::chrono::milliseconds extra = {}) {
    if (c_->Generation() != generation_) return false;
    uint64_t generation = 0;
    return c_->Call(type, w.Data(), reply, &generation, extra) && generation == generation_;
  }
  // The daemon's answer to a command, checked before use; a reply out of shape is a transport
  // error. Data-in goes to the caller's buffer, and fewer bytes than asked for count in the
  // residual whatever the daemon says.
  static ScsiReply ReadScsiReply(const Frame& frame, const ScsiRequest& request) {
    ScsiReply reply;
    Reader r(frame.body);
    reply.completed = r.U8() != 0;
    reply.systemError = r.U32();
    reply.scsiStatus = r.U8();
    r.Raw(reply.sense.data(), reply.sense.size());
    const std::vector<uint8_t> data = r.Bytes(kMaxScsiTransfer);
    reply.residual = r.U32();
    const uint8_t result = r.U8();
    reply.transportError = result == static_cast<uint8_t>(ScsiResult::kTransportError);
    const uint32_t room = request.direction == kDataIn ? request.dataLength : 0;
    if (!r.Ok() || result != static_cast<uint8_t>(reply.Result()) || data.size() > room ||
        reply.residual > request.DataPhase()) {
      return FailedReply(request, kErrIo, true);
    }
    if (!data.empty()) std::memcpy(request.data, data.data(), data.size());
    if (request.direction == kDataIn)
      reply.residual = std::max(reply.residual, request.dataLength - static_cast<uint32_t>(data.size()));
    return reply;
  }

  uint32_t Query(uint64_t& length, DeviceNumber& number, std::string& serial) {
    Writer w;
    w.U64(handle_);
    Frame reply;
    if (!Call(kQuery, w, reply)) return kErrDeviceGone;
    Reader r(reply.body);
    const uint32_t error = r.U32();
    const uint64_t l = r.U64();
    DeviceNumber n;
    n.deviceClass = r.U32();
    n.number = r.U32();
    n.partition = r.U32();
    std::string s = r.Text(4096);
    if (!r.Ok()) return kErrIo;
    if (error != 0) return error;
    length = l;
    number = n;
    serial = std::move(s);
    return 0;
  }

  std::shared_ptr<Connection> c_;
  uint64_t handle_;
  uint64_t generation_;
  std::string path_;
  uint64_t position_ = 0;
};

class ClientSubscription final : public Subscription {
 public:
  ClientSubscription(std::shared_ptr<Connection> c, uint64_t id) : c_(std::move(c)), id_(id) {}
  ~ClientSubscription() override { c_->RemoveSubscriber(id_); }
  ClientSubscription(const ClientSubscription&) = delete;
  ClientSubscription& operator=(const ClientSubscription&) = delete;

 private:
  std::shared_ptr<Connection> c_;
  uint64_t id_;
};

class ClientBackend final : public Backend {
 public:
  ClientBackend(std::string address, std::chrono::milliseconds replyTimeout, std::string setting)
      : c_(std::make_shared<Connection>(std::move(address), replyTimeout)), setting_(std::move(setting)) {}
  const char* Name() const override { return "emu-client"; }

  BackendStatus Status() override {
    if (!setting_.empty()) return {BackendStatus::kBadSetting, setting_};
    std::string error;
    bool stalled = false;
    if (c_->Reach(error, stalled)) return {};
    if (stalled) {
      return {BackendStatus::kUnreachable,
              "the emulator at " + c_->Address() + " did not answer within " + Shown(c_->ReplyTimeout())};
    }
    return {BackendStatus::kUnreachable, "the emulator at " + c_->Address() + " cannot be reached (" + error + ")"};
  }

  // The daemon's drives, the system disk C among them; none while the daemon cannot be reached.
  uint32_t LogicalDrives() override {
    uint32_t mask = 0;
    std::vector<Unit> units;
    return List(mask, units) ? mask : 0;
  }

  int DriveTypeOf(char letter) override {
    const Unit* u = nullptr;
    std::vector<Unit> units;
    const char l = Upper(letter);
    if (!Find(l, units, u)) return kDriveNoRootDir;
    if (u != nullptr) return u->driveType;
    return l == 'C' ? kDriveFixed : kDriveNoRootDir;
  }

  std::string SystemPath(char letter) override {
    const Unit* u = nullptr;
    std::vector<Unit> units;
    return Find(Upper(letter), units, u) && u != nullptr ? u->path : std::string();
  }

  std::unique_ptr<Device> Open(const std::string& path, const OpenOptions&, uint32_t& systemError) override {
    Writer w;
    w.Text(path);
    Frame reply;
    uint64_t generation = 0;
    if (!c_->Call(kOpen, w.Data(), reply, &generation)) {
      systemError = kErrNotFound;
      return nullptr;
    }
    Reader r(reply.body);
    systemError = r.U32();
    const uint64_t handle = r.U64();
    if (!r.Ok()) systemError = kErrIo;
    if (systemError != 0) return nullptr;
    return std::make_unique<ClientDevice>(c_, handle, generation, path);
  }

  char SystemDriveLetter() override { return 'C'; }

  std::unique_ptr<Subscription> Subscribe(DeviceEventHandler handler) override {
    const uint64_t id = c_->AddSubscriber(std::move(handler));
    return std::make_unique<ClientSubscription>(c_, id);
  }

 private:
  static char Upper(char letter) {
    return static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  }

  // The presented unit of a letter (null for C and for free letters); false when unreachable.
  bool Find(char letter, std::vector<Unit>& units, const Unit*& found) {
    uint32_t mask = 0;
    if (!List(mask, units)) return false;
    found = nullptr;
    for (const auto& u : units) {
      if (u.letter == letter) found = &u;
    }
    return true;
  }

  bool List(uint32_t& mask, std::vector<Unit>& units) {
    Frame reply;
    if (!c_->Call(kList, {}, reply)) return false;
    Reader r(reply.body);
    mask = r.U32();
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && r.Ok() && i < 64; ++i) units.push_back(r.GetUnit());
    return r.Ok();
  }

  std::shared_ptr<Connection> c_;
  std::string setting_;  // why the time-out setting is unusable; empty when it is fine
};

}  // namespace
}  // namespace plat::emuwire

namespace plat {

bool EmulatorAddressProblem(const std::string& address, std::string& why) {
  emuwire::Address parsed;
  return !emuwire::ParseAddress(address, parsed, why);
}

bool ParseEmulatorTimeout(const std::string& text, std::chrono::milliseconds& timeout) {
  // Seconds with up to three decimals, from 0.001 to 3600.
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  const auto digits = [](const std::string& part) {
    return part.find_first_not_of("0123456789") == std::string::npos;
  };
  if (whole.empty() || whole.size() > 4 || !digits(whole) || fraction.size() > 3 || !digits(fraction) ||
      (point != std::string::npos && fraction.empty())) {
    return false;
  }
  const long ms = std::stol(whole) * 1000 + (fraction.empty() ? 0 : std::stol((fraction + "00").substr(0, 3)));
  if (ms < 1 || ms > 3600 * 1000) return false;
  timeout = std::chrono::milliseconds(ms);
  return true;
}

std::shared_ptr<Backend> MakeEmulatorClient(const std::string& address) {
  std::chrono::milliseconds timeout = kEmulatorReplyTimeout;
  std::string setting;
  if (const char* text = std::getenv("ZARNET_EMULATOR_TIMEOUT"); text != nullptr) {
    if (!ParseEmulatorTimeout(text, timeout)) {
      setting = "ZARNET_EMULATOR_TIMEOUT=" + std::string(text) +
                " is no time-out; give seconds from 0.001 to 3600, such as 15 or 0.5";
    }
  }
  emuwire::Address parsed;
  std::string error;
  if (!emuwire::ParseAddress(address, parsed, error)) return nullptr;
  return std::make_shared<emuwire::ClientBackend>(address, timeout, setting);
}

std::shared_ptr<Backend> MakeEmulatorClient(const std::string& address, std::chrono::milliseconds replyTimeout) {
  emuwire::Address parsed;
  std::string error;
  if (!emuwire::ParseAddress(address, parsed, error) || replyTimeout.count() <= 0) return nullptr;
  return std::make_shared<emuwire::ClientBackend>(address, replyTimeout, std::string());
}

}  // namespace plat
