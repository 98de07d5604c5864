// The Emu backend's socket client against a fake daemon that answers commands with chosen replies:
// what the client makes of replies with too little, too much or inconsistent data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Emu/EmuClient.h"
#include "Emu/EmuProtocol.h"
#include "Emu/EmuSocket.h"

namespace {

using namespace plat::emuwire;

// Serves one connection on the loopback: hello, open (handle 1), close, and every command with
// the reply body set last.
class FakeDaemon {
 public:
  FakeDaemon() {
    std::string error;
    listener_ = Listen("tcp:127.0.0.1:0", address_, error);
    EXPECT_TRUE(listener_.Valid()) << error;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDaemon() {
    std::string error;
    if (!accepted_) Connect(address_, error);  // lets a pending accept return
    thread_.join();
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& Address() const { return address_; }
  void SetScsiReply(std::vector<uint8_t> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    scsiReply_ = std::move(body);
  }

 private:
  void Serve() {
    Socket s = Accept(listener_);
    accepted_ = true;
    Frame f;
    while (s.ReadFrame(f)) {
      Writer w;
      std::vector<uint8_t> body;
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
  std::atomic<bool> accepted_{false};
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

  std::vector<uint8_t> Body() const {
    Writer w;
    std::array<uint8_t, 32> sense{};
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
  device.reset();
  backend.reset();
}

TEST(EmuClientScsi, AWriteReportsWhatTheDaemonDidNotTake) {
  FakeDaemon daemon;
  auto backend = plat::MakeEmulatorClient(daemon.Address());
  uint32_t error = 0;
  auto device = backend->Open("\\\\?\\D:", plat::OpenOptions{}, error);
  ASSERT_NE(device, nullptr) << error;
  std::vector<uint8_t> payload(512, 0x33);
  plat::ScsiRequest request;
  request.cdb = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  request.cdbLength = 10;
  request.direction = plat::kDataOut;
  request.dataLength = 512;
  request.data = payload.data();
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

}  // namespace
