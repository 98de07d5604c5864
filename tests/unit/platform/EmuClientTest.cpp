// The Emu backend's socket client against a fake daemon that answers commands with chosen replies:
// what the client makes of replies with too little, too much or inconsistent data, and of a daemon
// that does not answer at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "Emu/EmuClient.h"
#include "Emu/EmuProtocol.h"
#include "Emu/EmuSocket.h"

namespace {

using namespace plat::emuwire;

// Serves connections on the loopback, one after the other: hello, open (handle 1), close, and
// every command with the reply body set last. The client ends its connections first.
class FakeDaemon {
 public:
  // The listener binds port 0 on the loopback, so the system picks a free port and Listen writes
  // the bound address into address_, which Address() hands to the client. The serving thread
  // starts only once listener_ exists, because Serve uses it at once.
  FakeDaemon() {
    std::string error;
    listener_ = Listen("tcp:127.0.0.1:0", address_, error);
    EXPECT_TRUE(listener_.Valid()) << error;
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set before the wake-up connection, so Serve sees it when Accept returns and leaves
  // instead of serving that connection. join finishes only after any client connection has ended,
  // which is why each test resets its device and backend before the daemon goes out of scope.
  ~FakeDaemon() {
    stop_ = true;
    std::string error;
    Connect(address_, error);  // lets a pending accept return
    thread_.join();
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& Address() const { return address_; }
  // The serving thread copies scsiReply_ under the same mutex, so a body set here is used for the
  // next SCSI command and is never read half-replaced.
  void SetScsiReply(std::vector<uint8_t> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    scsiReply_ = std::move(body);
  }
  // Which requests get answers from now on; the others are read and left unanswered.
  enum Answers { kAll, kHelloOnly, kNone };
  // answers_ is atomic and is read for every frame, so a change applies from the next request on,
  // even on a connection already being served.
  void SetAnswers(Answers answers) { answers_ = answers; }

 private:
  void Serve() {
    while (!stop_) {
      Socket s = Accept(listener_);
      if (!s.Valid() || stop_) return;
      ServeConnection(s);
    }
  }

  // Each frame gets at most one reply, with the request's type plus kReplyBit and the same id. The
  // open reply is a zero word and then handle 1. Types other than hello, open and SCSI, such as
  // close, get an empty body. A failed send or a failed read ends the connection.
  void ServeConnection(Socket& s) {
    Frame f;
    while (s.ReadFrame(f)) {
      Writer w;
      std::vector<uint8_t> body;
      // Frames skipped here are still read off the socket, so the client sees silence rather than
      // a closed connection.
      if (answers_ == kNone || (answers_ == kHelloOnly && f.type != kHello)) continue;
      if (f.type == kHello) {
        w.U16(kVersion).Text("fake");
        body = w.Data();
      } else if (f.type == kOpen) {
        w.U32(0).U64(1);
        body = w.Data();
      } else if (f.type == kScsi) {
        std::lock_guard<std::mutex> lock(mutex_);
        body = scsiReply_;
      }
      const auto frame = EncodeFrame(static_cast<uint8_t>(f.type | kReplyBit), f.id, body);
      if (!s.SendAll(frame.data(), frame.size())) break;
    }
  }

  Socket listener_;
  std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<Answers> answers_{kAll};
  std::mutex mutex_;
  std::vector<uint8_t> scsiReply_;
  std::thread thread_;
};

// A command reply as the daemon writes it.
struct WireReply {
  bool completed = true;
  uint32_t systemError = 0;
  uint8_t status = 0;
  bool withSense = false;  // fixed-format sense, key 5
  size_t dataBytes = 0;    // data-in bytes, each 0x5A
  uint32_t residual = 0;
  plat::ScsiResult result = plat::ScsiResult::kGood;
  bool oldForm = false;    // ends after the data, as before the residual was carried

  // Writes the fields in this order: completed flag, system error, status, 32 sense bytes (all
  // zero without sense), the data-in bytes, and then the residual and the result. oldForm leaves
  // the last two off.
  std::vector<uint8_t> Body() const {
    Writer w;
    std::array<uint8_t, 32> sense{};
    // Fixed-format sense: response code 0x70 in byte 0, sense key 5 in byte 2 and additional sense
    // code 0x24 in byte 12.
    if (withSense) {
      sense[0] = 0x70;
      sense[2] = 0x05;
      sense[12] = 0x24;
    }
    w.U8(completed ? 1 : 0).U32(systemError).U8(status).Raw(sense.data(), sense.size());
    w.Bytes(std::vector<uint8_t>(dataBytes, 0x5A));
    if (!oldForm) w.U32(residual).U8(static_cast<uint8_t>(result));
    return w.Data();
  }
};

// The buffer starts as 0x11 so the checks can see which bytes the client wrote. A good reply
// leaves its data-in bytes followed by zeros up to kAsked, and a reply out of shape leaves all
// zeros. The residual is never less than kAsked minus the bytes delivered: with 5 bytes and a
// stated 2 it is 36 - 5 = 31, and with no data and nothing stated it is 36.
TEST(EmuClientScsi, DataInFillsTheBufferAndTheRestIsZeroAndCounted) {
  using plat::ScsiResult;
  constexpr uint32_t kAsked = 36;
  const struct {
    const char* name;
    WireReply wire;
    ScsiResult result;
    uint32_t systemError;
    uint32_t residual;
    size_t dataBytes;  // 0x5A bytes expected at the start of the buffer, zeros after
  } cases[] = {
      {"all of it", {true, 0, 0, false, kAsked, 0}, ScsiResult::kGood, 0, 0, kAsked},
      {"empty data-in", {true, 0, 0, false, 0, kAsked}, ScsiResult::kGood, 0, kAsked, 0},
      {"empty data-in, residual not told", {}, ScsiResult::kGood, 0, kAsked, 0},
      {"short data-in", {true, 0, 0, false, 5, kAsked - 5}, ScsiResult::kGood, 0, kAsked - 5, 5},
      {"short data-in, residual understated", {true, 0, 0, false, 5, 2}, ScsiResult::kGood, 0, kAsked - 5, 5},
      {"check condition", {true, 0, 2, true, 0, kAsked, ScsiResult::kSense}, ScsiResult::kSense, 0, kAsked, 0},
      {"status without sense", {true, 0, 0x18, false, 0, kAsked, ScsiResult::kStatus}, ScsiResult::kStatus, 0,
       kAsked, 0},
      {"transport error", {false, 1117, 0, false, 0, kAsked, ScsiResult::kTransportError},
       ScsiResult::kTransportError, 1117, kAsked, 0},
      {"system error", {false, 6, 0, false, 0, 0, ScsiResult::kOsError}, ScsiResult::kOsError, 6, kAsked, 0},
      // Replies out of shape are transport errors (1117), and nothing of them reaches the buffer.
      {"more data than asked", {true, 0, 0, false, kAsked + 4, 0}, ScsiResult::kTransportError, 1117, kAsked, 0},
      {"residual over the length", {true, 0, 0, false, 0, kAsked + 1}, ScsiResult::kTransportError, 1117, kAsked, 0},
      {"result that contradicts the status", {true, 0, 2, true, 0, kAsked, ScsiResult::kGood},
       ScsiResult::kTransportError, 1117, kAsked, 0},
      {"reply of the old form", {true, 0, 0, false, kAsked, 0, ScsiResult::kGood, true}, ScsiResult::kTransportError,
       1117, kAsked, 0},
  };
  // One daemon, backend and open device serve every case; only the SCSI reply body changes between
  // cases.
  FakeDaemon daemon;
  auto backend = plat::MakeEmulatorClient(daemon.Address());
  ASSERT_NE(backend, nullptr);
  uint32_t error = 0;
  auto device = backend->Open("\\\\?\\D:", plat::OpenOptions{}, error);
  ASSERT_NE(device, nullptr) << error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.SetScsiReply(c.wire.Body());
    std::vector<uint8_t> buffer(kAsked, 0x11);  // what an earlier command left in it
    plat::ScsiRequest request;
    // INQUIRY, with the allocation length kAsked in byte 4 to match dataLength.
    request.cdb = {0x12, 0, 0, 0, kAsked, 0};
    request.cdbLength = 6;
    request.direction = plat::kDataIn;
    request.dataLength = kAsked;
    request.data = buffer.data();
    const plat::ScsiReply reply = device->ScsiPassThrough(request);
    EXPECT_EQ(reply.Result(), c.result);
    EXPECT_EQ(reply.systemError, c.systemError);
    EXPECT_EQ(reply.residual, c.residual);
    std::vector<uint8_t> expected(kAsked, 0);
    std::fill_n(expected.begin(), c.dataBytes, 0x5A);
    EXPECT_EQ(buffer, expected);
  }
  // The device and backend end before the daemon, whose destructor waits for their connection to
  // close.
  device.reset();
  backend.reset();
}

// A READ(10) or WRITE(10) of one 512-byte sector at block 0 through `buffer`.
plat::ScsiRequest OneSector(uint8_t operation, uint8_t direction, std::vector<uint8_t>& buffer) {
  // Bytes 2 to 5 hold block 0 and byte 8 holds a transfer length of 1 block. dataLength is the
  // buffer's size, so the caller must pass 512 bytes to match that one sector.
  plat::ScsiRequest request;
  request.cdb = {operation, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  request.cdbLength = 10;
  request.direction = direction;
  request.dataLength = static_cast<uint32_t>(buffer.size());
  request.data = buffer.data();
  return request;
}

TEST(EmuClientScsi, AWriteReportsWhatTheDaemonDidNotTake) {
  FakeDaemon daemon;
  auto backend = plat::MakeEmulatorClient(daemon.Address());
  uint32_t error = 0;
  auto device = backend->Open("\\\\?\\D:", plat::OpenOptions{}, error);
  ASSERT_NE(device, nullptr) << error;
  std::vector<uint8_t> payload(512, 0x33);
  const plat::ScsiRequest request = OneSector(0x2A, plat::kDataOut, payload);
  // No data-in and a residual of 12: for a write, the residual the daemon states is the one the
  // reply reports.
  daemon.SetScsiReply(WireReply{true, 0, 0, false, 0, 12}.Body());
  plat::ScsiReply reply = device->ScsiPassThrough(request);
  EXPECT_EQ(reply.Result(), plat::ScsiResult::kGood);
  EXPECT_EQ(reply.residual, 12u);
  EXPECT_EQ(payload, std::vector<uint8_t>(512, 0x33)) << "the caller's data is left alone";
  daemon.SetScsiReply(WireReply{true, 0, 0, false, 4, 0}.Body());
  EXPECT_EQ(device->ScsiPassThrough(request).Result(), plat::ScsiResult::kTransportError)
      << "data-in for a write is out of shape";
  device.reset();
  backend.reset();
}

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::milliseconds(200);
// Generous against a loaded machine, and still far below "for ever".
constexpr auto kWithin = std::chrono::seconds(5);

// With kNone even the hello goes unanswered, so Status, LogicalDrives and Open each connect and
// wait out the time-out on their own: three waits of 200 ms, at least 600 ms in all.
TEST(EmuClientTimeout, ADaemonThatNeverAnswersIsNamedAsSuchWithinTheTimeout) {
  FakeDaemon daemon;
  daemon.SetAnswers(FakeDaemon::kNone);
  auto backend = plat::MakeEmulatorClient(daemon.Address(), kTimeout);
  ASSERT_NE(backend, nullptr);
  const auto start = Clock::now();
  const plat::BackendStatus status = backend->Status();
  EXPECT_EQ(status.kind, plat::BackendStatus::kUnreachable);
  // The 200 ms time-out appears in the message as 0.2 s, after the daemon's address.
  EXPECT_EQ(status.message, "the emulator at " + daemon.Address() + " did not answer within 0.2 s");
  EXPECT_EQ(backend->LogicalDrives(), 0u);
  uint32_t error = 0;
  EXPECT_EQ(backend->Open("\\\\?\\D:", {}, error), nullptr);
  EXPECT_GE(Clock::now() - start, 3 * kTimeout) << "each attempt waits out the time-out";
  EXPECT_LT(Clock::now() - start, kWithin);
}

// The open is answered in full, and then kHelloOnly leaves the SCSI command read but unanswered.
// The request fails with 1167 after one time-out and the client gives up that connection, so the
// next Read fails with the same error at once and Status reports unreachable.
TEST(EmuClientTimeout, AStallAfterTheHelloFailsTheRequestAndTheHandlesAtOnceAfterward) {
  FakeDaemon daemon;
  auto backend = plat::MakeEmulatorClient(daemon.Address(), kTimeout);
  uint32_t error = 0;
  auto device = backend->Open("\\\\?\\D:", plat::OpenOptions{}, error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(backend->Status().kind, plat::BackendStatus::kReady);
  daemon.SetAnswers(FakeDaemon::kHelloOnly);
  std::vector<uint8_t> buffer(512, 0x11);
  plat::ScsiRequest request = OneSector(0x28, plat::kDataIn, buffer);
  request.timeoutSeconds = 0;  // the reply time-out alone
  auto start = Clock::now();
  const plat::ScsiReply reply = device->ScsiPassThrough(request);
  EXPECT_FALSE(reply.completed);
  EXPECT_EQ(reply.systemError, 1167u);
  EXPECT_GE(Clock::now() - start, kTimeout);
  EXPECT_LT(Clock::now() - start, kWithin);
  // The stalled connection is given up: the handle fails without another wait.
  start = Clock::now();
  uint32_t done = 0;
  EXPECT_EQ(device->Read(buffer.data(), 512, done), 1167u);
  EXPECT_LT(Clock::now() - start, kTimeout);
  const plat::BackendStatus status = backend->Status();
  EXPECT_EQ(status.kind, plat::BackendStatus::kUnreachable) << "no request has been answered since";
  EXPECT_NE(status.message.find("did not answer within 0.2 s"), std::string::npos) << status.message;
  device.reset();
  backend.reset();
}

// Accepted text is digits, optionally followed by a dot and one to three digits, from 0.001 up to
// 3600 seconds. Zero, a sign, a bare leading or trailing dot, a fourth decimal, an exponent, a
// unit suffix, empty text and a value too large are all refused.
TEST(EmuClientTimeout, TheSettingTakesSecondsWithUpToThreeDecimals) {
  const struct {
    const char* text;
    long long ms;  // -1: refused
  } cases[] = {
      {"15", 15000}, {"0.5", 500}, {"0.001", 1}, {"3600", 3600000}, {"2.25", 2250},
      {"0", -1},     {"0.0", -1},  {"3600.001", -1}, {"-1", -1},   {"1.", -1},
      {".5", -1},    {"0.0001", -1}, {"1e3", -1},  {"", -1},       {"10s", -1}, {"99999999999999", -1},
  };
  for (const auto& c : cases) {
    std::chrono::milliseconds t{-1};
    EXPECT_EQ(plat::ParseEmulatorTimeout(c.text, t), c.ms >= 0) << c.text;
    if (c.ms >= 0) {
      EXPECT_EQ(t.count(), c.ms) << c.text;
    }
  }
}

#if !defined(_WIN32)
// The folder name carries the process id, so runs in different processes use different socket
// files. While the first listener lives, a second Listen on the path is refused and the first
// still accepts connections. Once the first has ended its socket file remains, and a new Listen
// succeeds over it.
TEST(EmuSocketListen, ALiveDaemonsSocketIsRefusedAndAStaleOneReplaced) {
  const auto folder = std::filesystem::temp_directory_path() / ("emu-listen-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string address = "unix:" + (folder / "s.sock").string();
  std::string bound, error;
  {
    Socket first = Listen(address, bound, error);
    ASSERT_TRUE(first.Valid()) << error;
    Socket second = Listen(address, bound, error);
    EXPECT_FALSE(second.Valid());
    EXPECT_NE(error.find("another daemon is listening there"), std::string::npos) << error;
    Socket client = Connect(address, error);
    EXPECT_TRUE(client.Valid()) << "the first listener keeps its socket: " << error;
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "s.sock")) << "a listener that ended left its file";
  Socket again = Listen(address, bound, error);
  EXPECT_TRUE(again.Valid()) << error;
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
