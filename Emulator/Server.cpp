/*
 * Runs the daemon's listening loop: Serve accepts connections and Start gives each its own thread,
 * which either answers one hello with a refusal when maxClients are already served or runs
 * RunClient, reading frames with a FrameAssembler and answering each through Answer. The client
 * list, the served and refusing counts, the stopping flag and the list of finished threads all sit
 * under mutex_. A client thread calls Finish as its last step, handing its own std::thread to the
 * reaper thread, which joins it. Serve returns only after Stop has shut the listener, every client
 * has removed itself and the reaper has joined all finished threads.
 */
#include "Server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "Outbox.h"

namespace emu {

using namespace plat::emuwire;

namespace {
// Error code answered for a handle this client did not open or has already closed.
constexpr uint32_t kErrInvalidHandle = 6;
// Cap on the byte count of one read request; larger lengths get kErrInvalidParam before any buffer
// is sized.
constexpr uint32_t kMaxByteTransfer = 1u << 20;
constexpr size_t kHeaderBytes = 9;             // length, type, id
constexpr size_t kReadChunk = 64u << 10;       // a body grows by at most this per read
constexpr uint32_t kMaxRefusing = 4;           // refusals being answered at once
// How long a refused connection has to send its hello before it is closed unanswered.
constexpr auto kRefusalWait = std::chrono::seconds(1);

using SteadyTime = std::chrono::steady_clock::time_point;

// Reads four bytes as a little-endian value: 05 00 00 00 gives 5.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Milliseconds from `now` to `deadline`, rounded up, for poll.
int MillisUntil(SteadyTime deadline, SteadyTime now) {
  // A passed deadline gives 0, so poll only checks and returns at once.
  if (deadline <= now) return 0;
  // Rounding up keeps poll from waking just before the deadline and spinning: 1.2 ms left gives 2.
  // The cap at 2^30 ms keeps the value inside int.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Collects frames from the bytes as they arrive: a body grows with what came, never with what its
// header announces.
class FrameAssembler {
 public:
  // kNothing: no whole frame yet and the socket has nothing more now; kFrame: `frame` was filled;
  // kEnd: stop reading this connection.
  enum class Got { kNothing, kFrame, kEnd };

  // Takes what the socket has now without waiting. kEnd: the peer closed, the socket failed, or a
  // length that is not this protocol's.
  Got ReadFrom(int fd, Frame& frame) {
    // Loops until recv would block, a frame completes or the connection ends, so one call may do
    // several reads but yields at most one frame.
    for (;;) {
      uint8_t* into = nullptr;
      size_t want = 0;
      const size_t had = body_.size();
      // Only the missing header bytes, and later only the missing body bytes, are asked for, so
      // recv never takes bytes of the next frame; those wait in the socket for the next call.
      if (head_ < kHeaderBytes) {
        into = header_ + head_;
        want = kHeaderBytes - head_;
      } else {
        // The body is grown by at most kReadChunk per step and never past what the frame still
        // lacks, so memory follows the bytes that came rather than the announced length.
        want = std::min(kReadChunk, bodyLength_ - had);
        body_.resize(had + want);
        into = body_.data() + had;
      }
      const ssize_t n = ::recv(fd, into, want, MSG_DONTWAIT);
      // Shrinks the body back to what recv delivered, dropping the reserved tail on a short read
      // or an error.
      if (head_ >= kHeaderBytes) body_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      // No data now or an interrupted call: the partial frame is kept and the caller polls again.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Got::kNothing;
      // 0 from recv is the peer closing; any other error ends the connection as well.
      if (n <= 0) return Got::kEnd;
      if (head_ < kHeaderBytes) {
        // A frame starts at its first header byte; RunClient measures frameTimeout from this time.
        if (head_ == 0) startedAt_ = std::chrono::steady_clock::now();
        head_ += static_cast<size_t>(n);
        if (head_ < kHeaderBytes) continue;
        const uint32_t length = Le32(header_);
        // The length counts type and id (5 bytes) plus the body, so below 5 is no frame and above
        // kMaxFrame + 5 the body would exceed kMaxFrame; a length of 5 gives an empty body, which
        // completes at once below.
        if (length < 5 || length > kMaxFrame + 5) return Got::kEnd;
        bodyLength_ = length - 5;
      }
      if (body_.size() == bodyLength_) {
        frame.type = header_[4];
        frame.id = Le32(header_ + 5);
        frame.body = std::move(body_);
        // Reassigned because a moved-from vector has no guaranteed contents; with head_ at 0 the
        // next call starts on a new header.
        body_ = {};
        head_ = 0;
        return Got::kFrame;
      }
    }
  }

  // Part of a frame has come and the rest has not.
  bool Started() const { return head_ > 0; }
  // Meaningful only while Started() is true.
  SteadyTime StartedAt() const { return startedAt_; }

 private:
  uint8_t header_[kHeaderBytes] = {};
  size_t head_ = 0;
  size_t bodyLength_ = 0;
  std::vector<uint8_t> body_;
  SteadyTime startedAt_;
};

// Copies a host unit into its wire form field by field, narrowing driveType to one byte.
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

// Per-connection state, kept alive by clients_ and by the connection thread's own shared_ptr;
// handles and the subscription ids are touched only on that thread.
struct Server::Client {
  Socket socket;
  std::thread thread;
  // Set when the connection arrived with maxClients already served; such a client gets one refusal
  // and no outbox.
  bool refused = false;
  bool admitted = false;  // a hello with the token came (or none is asked)
  std::shared_ptr<Outbox> outbox;  // trace lines and device events; served clients only
  // Handles this client opened; requests on any other handle get kErrInvalidHandle, and those
  // still open when the connection ends are closed for it.
  std::set<uint64_t> handles;
  // Ids from Host::Subscribe and TraceLog::Follow; 0 means none, so each kind is registered at
  // most once.
  uint64_t subscription = 0;
  uint64_t traceFollow = 0;

  bool Subscribed() const { return subscription != 0 || traceFollow != 0; }
  // Sends one frame; a client that does not take it within the send time-out is cut off.
  bool Send(const std::vector<uint8_t>& frame) {
    // On failure the socket is shut down, so the connection ends rather than continuing after a
    // half-sent frame.
    if (socket.SendAll(frame.data(), frame.size())) return true;
    socket.Shutdown();
    return false;
  }
  // Sends what waits for the subscriber; false when the connection is to end.
  bool Flush() {
    // Takes the whole queue at once; an overflowed batch ends the connection after the frames it
    // kept are sent.
    Outbox::Batch batch = outbox->Take();
    for (const auto& frame : batch.frames) {
      if (!Send(frame)) return false;
    }
    return !batch.overflowed;
  }
};

Server::Server(std::shared_ptr<Host> host, ControlContext context, ServerLimits limits)
    : host_(std::move(host)), context_(std::move(context)), limits_(limits) {
  // A limit of 0 would refuse every client, so it is raised to 1.
  if (limits_.maxClients == 0) limits_.maxClients = 1;
}

Server::~Server() { Stop(); }

bool Server::Listen(const std::string& address, std::string& error) {
  listener_ = plat::emuwire::Listen(address, address_, error);
  return listener_.Valid();
}

void Server::Stop() {
  // Under mutex_ so Start, which checks stopping_ under the same lock, cannot add a client after
  // these sockets were shut down.
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  // Shutting the listener makes the blocking Accept in Serve return an invalid socket; shutting
  // each client's socket ends its loop.
  listener_.Shutdown();
  for (const auto& c : clients_) c->socket.Shutdown();
}

void Server::Serve() {
  // Runs for the whole of Serve, joining threads as clients finish.
  std::thread reaper([this] { Reap(); });
  for (;;) {
    Socket s = Accept(listener_);
    if (!s.Valid()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // An invalid socket after Stop ends the loop; any other failure is retried after a short
        // pause.
        if (stopping_) break;
      }
      // A client that gave up before it was taken, or no descriptors left for a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    Start(std::move(s));
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    // Shuts every remaining client down, then waits until each has run Finish and left clients_.
    for (const auto& c : clients_) c->socket.Shutdown();
    changed_.wait(lock, [this] { return clients_.empty(); });
    // With clients_ empty no thread can enter finished_ any more, so the reaper may stop once it
    // has drained it.
    reaperStop_ = true;
  }
  // Notified after the lock is released so the reaper can take it at once.
  changed_.notify_all();
  reaper.join();
}

void Server::Start(Socket socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  auto client = std::make_shared<Client>();
  // Refusal depends on the served count alone; refusing clients do not count towards maxClients.
  client->refused = served_ >= limits_.maxClients;
  // With no token required, a client is admitted from the start and may send any request first.
  client->admitted = token_.empty();
  // Beyond the refusals being answered, a connection is closed unanswered.
  if (client->refused && refusing_ >= kMaxRefusing) return;
  client->socket = std::move(socket);
  client->socket.SetSendTimeout(static_cast<uint32_t>(limits_.sendTimeout.count()));
  if (!client->refused) {
    client->outbox = std::make_shared<Outbox>(limits_.queueFrames);
    if (client->outbox->WakeFd() < 0) return;  // no descriptor left: closed unanswered
  }
  try {
    // The lambda holds its own shared_ptr, so the Client outlives its removal from clients_ until
    // the thread returns.
    client->thread = std::thread([this, client] {
      if (client->refused) {
        Refuse(*client);
      } else {
        RunClient(*client);
      }
      Finish(client);
    });
  } catch (const std::system_error&) {
    return;  // no thread to be had now: closed unanswered
  }
  // Counted only once the thread exists, so each increment has its decrement in Finish.
  ++(client->refused ? refusing_ : served_);
  clients_.push_back(std::move(client));
}

void Server::Finish(const std::shared_ptr<Client>& client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Picks the same counter Start raised, since refused never changes after Start.
    --(client->refused ? refusing_ : served_);
    // A thread cannot join itself, so it hands its own std::thread to the reaper; the running
    // thread is unaffected by the move.
    finished_.push_back(std::move(client->thread));
    clients_.remove(client);
  }
  // Wakes both the reaper and Serve, which waits for clients_ to empty.
  changed_.notify_all();
}

void Server::Reap() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !finished_.empty() || reaperStop_; });
    std::vector<std::thread> done;
    // The batch is swapped out and joined with the lock released, so Start and Finish are not held
    // up by a join.
    done.swap(finished_);
    lock.unlock();
    for (auto& t : done) t.join();
    lock.lock();
    // Returns only once asked to stop and nothing is left to join.
    if (reaperStop_ && finished_.empty()) return;
  }
}

void Server::Refuse(Client& client) {
  // The client's hello is read first: closing with its bytes unread would reset the connection
  // before the client reads the answer.
  const int fd = static_cast<int>(client.socket.Native());
  // One deadline for the whole wait, not one per read.
  const SteadyTime deadline = std::chrono::steady_clock::now() + kRefusalWait;
  FrameAssembler in;
  Frame hello;
  for (;;) {
    const auto got = in.ReadFrom(fd, hello);
    if (got == FrameAssembler::Got::kFrame) break;
    if (got == FrameAssembler::Got::kEnd) return;
    pollfd p{fd, POLLIN, 0};
    // A time-out (poll returns 0) closes the connection unanswered.
    if (::poll(&p, 1, MillisUntil(deadline, std::chrono::steady_clock::now())) == 0) return;
  }
  Writer w;
  // A version of 0, as in the token rejection, tells the client it is not served.
  w.U16(0).Text("secdisk-emu serves at most " + std::to_string(limits_.maxClients) +
                " clients at once; try again when one has ended");
  // Echoes the hello's id so the client can match the answer to its request.
  client.Send(EncodeFrame(static_cast<uint8_t>(kHello | kReplyBit), hello.id, w.Data()));
}

void Server::RunClient(Client& client) {
  const int fd = static_cast<int>(client.socket.Native());
  FrameAssembler in;
  // Time of the last whole frame; idleTimeout counts from here.
  SteadyTime lastFrame = std::chrono::steady_clock::now();
  for (;;) {
    const SteadyTime now = std::chrono::steady_clock::now();
    std::optional<SteadyTime> deadline;
    // A partial frame must complete within frameTimeout of its first byte; with none, a client
    // holding no handle and no subscription is closed after idleTimeout; otherwise there is no
    // deadline.
    if (in.Started()) {
      deadline = in.StartedAt() + limits_.frameTimeout;
    } else if (client.handles.empty() && !client.Subscribed()) {
      deadline = lastFrame + limits_.idleTimeout;
    }
    if (deadline && now >= *deadline) break;  // timed out
    // Watching the outbox's wake descriptor too lets queued events go out while the client sends
    // nothing.
    pollfd fds[2] = {{fd, POLLIN, 0}, {client.outbox->WakeFd(), POLLIN, 0}};
    // No deadline waits without limit (-1); EINTR loops round and recomputes the deadline.
    if (::poll(fds, 2, deadline ? MillisUntil(*deadline, now) : -1) < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0 && !client.Flush()) break;
    if (fds[0].revents == 0) continue;
    Frame f;
    FrameAssembler::Got got = FrameAssembler::Got::kNothing;
    bool end = false;
    // Answers every whole frame available now, until the socket is drained, Answer asks to end, or
    // the connection ends.
    while (!end && (got = in.ReadFrom(fd, f)) == FrameAssembler::Got::kFrame) {
      lastFrame = std::chrono::steady_clock::now();
      end = !Answer(client, f);
    }
    if (end || got == FrameAssembler::Got::kEnd) break;
  }
  // Reached on every way out of the loop: the subscriptions are dropped and every handle still
  // open is closed in the host.
  client.socket.Shutdown();
  if (client.subscription != 0) host_->Unsubscribe(client.subscription);
  if (client.traceFollow != 0) host_->Trace()->Unfollow(client.traceFollow);
  for (uint64_t h : client.handles) host_->Close(h);
  client.handles.clear();
}

void Server::Subscribe(Client& client, uint8_t what) {
  // The callbacks hold only a weak reference, so once the client's Outbox is gone a late event or
  // trace line is dropped.
  std::weak_ptr<Outbox> weak = client.outbox;
  // Any other kind, or a second subscription of one kind, is ignored; the reply is empty either
  // way.
  if (what == kDeviceEvents && client.subscription == 0) {
    client.subscription = host_->Subscribe([weak](const plat::DeviceEvent& e) {
      const auto outbox = weak.lock();
      if (!outbox) return;
      Writer ev;
      Unit u;
      u.letter = e.letter;
      u.driveType = static_cast<uint8_t>(e.driveType);
      u.path = e.path;
      // The event frame carries the event kind byte, then a Unit with only letter, driveType and
      // path filled; its id is 0 as no request asked for it.
      ev.U8(static_cast<uint8_t>(e.kind)).Put(u);
      outbox->PushEvent(EncodeFrame(kDeviceEvent, 0, ev.Data()));
    });
  } else if (what == kTraceLines && client.traceFollow == 0) {
    client.traceFollow = host_->Trace()->Follow([weak](const std::string& line) {
      if (const auto outbox = weak.lock()) outbox->PushLine(line);
    });
  }
}

bool Server::Answer(Client& client, const Frame& f) {
  Reader r(f.body);
  Writer w;
  // Nothing but the hello before a client is admitted.
  if (!client.admitted && f.type != kHello) return false;
  switch (f.type) {
    case kHello: {
      // A wrong magic ends the connection without a reply.
      if (r.U32() != kMagic) return false;
      // An already admitted client's hello is answered with the version without reading the rest.
      if (!client.admitted) {
        r.U16();                                // the client's version
        r.Text(1024);                           // its name
        const std::string token = r.Text(kMaxToken);
        // A truncated hello fails r.Ok() and is rejected like a wrong token: the rejection is
        // sent, then the connection ends.
        if (!r.Ok() || !SameToken(token, token_)) {
          w.U16(0).Text("this port admits a client with the token of the daemon's state folder (" +
                        std::string(kTokenFileName) + ", named by ZARNET_EMULATOR_TOKEN_FILE)");
          client.Send(EncodeFrame(static_cast<uint8_t>(kHello | kReplyBit), f.id, w.Data()));
          return false;
        }
        client.admitted = true;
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
      // Stays kErrInvalidParam for a malformed request; otherwise Host::Open sets it, and a
      // nonzero handle is recorded as this client's.
      uint32_t error = plat::kErrInvalidParam;
      uint64_t handle = 0;
      if (r.Ok()) handle = host_->Open(path, error);
      if (handle != 0) client.handles.insert(handle);
      w.U32(error).U64(handle);
      break;
    }
    case kClose: {
      const uint64_t handle = r.U64();
      // An unknown handle is ignored and the reply body is empty either way, so a client can close
      // only handles it opened.
      if (client.handles.erase(handle) != 0) host_->Close(handle);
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
      // For data-out the declared length must equal the bytes sent; a cdbLength over 16 would pass
      // the host more bytes than cdb holds.
      if (!r.Ok() || cdbLength > 16 || (direction == plat::kDataOut && out.size() != length)) {
        result.systemError = plat::kErrInvalidParam;
      } else if (client.handles.count(handle) == 0) {
        result.systemError = kErrInvalidHandle;
      } else {
        result = host_->Scsi(handle, cdb, cdbLength, direction, length, out.data(), in);
      }
      // The reply layout is the same whatever failed: completed flag, system error, SCSI status,
      // sense bytes, data read, residual and summary result.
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
        error = client.handles.count(handle) ? host_->Read(handle, offset, data.data(), length) : kErrInvalidHandle;
        // A failed read returns no bytes beside its error.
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
        error = client.handles.count(handle)
                    ? host_->Write(handle, offset, data.data(), static_cast<uint32_t>(data.size()))
                    : kErrInvalidHandle;
      }
      w.U32(error);
      break;
    }
    case kQuery: {
      const uint64_t handle = r.U64();
      DeviceQuery q;
      // With an unknown handle q stays default-constructed, and its fields still go out beside the
      // error.
      const uint32_t error = client.handles.count(handle) ? host_->Query(handle, q) : kErrInvalidHandle;
      w.U32(error).U64(q.length).U32(q.number.deviceClass).U32(q.number.number).U32(q.number.partition);
      w.Text(q.serial);
      break;
    }
    case kSubscribe:
      Subscribe(client, r.U8());
      break;
    case kControl: {
      const std::string request = r.Text();
      // A malformed control request gets a fixed failure object rather than ending the connection.
      w.Text(r.Ok() ? RunControl(*host_, request, context_) : std::string("{\"ok\":false}"));
      break;
    }
    default:
      return false;  // not this protocol
  }
  // The reply type is the request type with kReplyBit set, with the same id; a failed send ends
  // the connection.
  return client.Send(EncodeFrame(static_cast<uint8_t>(f.type | kReplyBit), f.id, w.Data()));
}

}  // namespace emu
