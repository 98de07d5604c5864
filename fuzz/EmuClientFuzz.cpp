// Feeds arbitrary replies of a fake daemon to the emulator client: the hello, the unit list, the
// open, the pass-through, the byte reads and the queries, each read as the client reads a real
// daemon's answer.
//
// The input is a script of records, each a mode byte, a 16-bit little-endian length and that many
// bytes. For every request the client sends, the fake daemon takes the next record: with bit 0 of
// the mode clear, the bytes are the body of a reply of the request's type and id; with it set,
// they go out as they are (any frame, a torn one, several). When the script runs out the
// connection is closed. What the client reports must stay inside what it was asked for, and a
// pass-through never leaves stale bytes in the caller's buffer.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Emu/EmuClient.h"
#include "Emu/EmuProtocol.h"
#include "Emu/EmuSocket.h"
#include "Platform.h"

namespace {

namespace wire = plat::emuwire;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Record {
  bool raw = false;
  std::vector<uint8_t> bytes;
};

// The fake daemon: one connection at a time, answering from the script of the current input.
class FakeDaemon {
 public:
  FakeDaemon() {
    folder_ = std::filesystem::temp_directory_path() / ("zarnet-client-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
    std::string bound;
    std::string error;
    listener_ = wire::Listen("unix:" + (folder_ / "socket").string(), bound, error);
    Check(listener_.Valid());
    address_ = bound;
    thread_ = std::thread([this] { Run(); });
    thread_.detach();  // lives as long as the process
  }

  const std::string& Address() const { return address_; }

  void Load(const uint8_t* data, size_t size) {
    std::vector<Record> script;
    for (size_t at = 0; at + 3 <= size;) {
      Record r;
      r.raw = (data[at] & 1) != 0;
      const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
      r.bytes.assign(data + at + 3, data + at + 3 + length);
      script.push_back(std::move(r));
      at += 3 + length;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
    next_ = 0;
    ++generation_;
  }

 private:
  bool Take(uint64_t generation, Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_ || next_ >= script_.size()) return false;
    record = script_[next_++];
    return true;
  }

  void Run() {
    for (;;) {
      wire::Socket client = wire::Accept(listener_);
      if (!client.Valid()) continue;
      uint64_t generation = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = generation_;
      }
      wire::Frame request;
      Record record;
      while (client.ReadFrame(request) && Take(generation, record)) {
        const std::vector<uint8_t> out =
            record.raw ? record.bytes
                       : wire::EncodeFrame(static_cast<uint8_t>(request.type | wire::kReplyBit), request.id, record.bytes);
        if (!client.SendAll(out.data(), out.size())) break;
      }
    }
  }

  std::filesystem::path folder_;
  wire::Socket listener_;
  std::string address_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Record> script_;
  size_t next_ = 0;
  uint64_t generation_ = 0;
};

void PassThrough(plat::Device& device, uint8_t direction, uint32_t length) {
  plat::ScsiRequest request;
  request.timeoutSeconds = 0;  // the reply's wait is the client's own time-out alone
  request.cdb = {0x3C, 0x05, 0x01};
  request.cdbLength = 16;
  request.direction = direction;
  request.dataLength = length;
  auto buffer = std::make_unique<uint8_t[]>(std::max<uint32_t>(length, 1));
  std::memset(buffer.get(), 0xEE, std::max<uint32_t>(length, 1));
  request.data = length != 0 ? buffer.get() : nullptr;
  const plat::ScsiReply reply = device.ScsiPassThrough(request);
  Check(reply.residual <= request.DataPhase());
  if (direction == plat::kDataIn && reply.completed) {
    for (uint32_t i = length - reply.residual; i < length; ++i) Check(buffer[i] == 0);
  }
}

}  // namespace

// Short, so that an input whose script leaves a request unanswered costs a fraction of a second for
// each of the dozen requests below, never the fuzzer's time-out.
constexpr std::chrono::milliseconds kReplyTimeout{200};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeDaemon daemon;
  daemon.Load(data, size);
  const std::shared_ptr<plat::Backend> client =
      plat::MakeEmulatorClient(daemon.Address(), kReplyTimeout);
  Check(client != nullptr);
  client->Status();
  const uint32_t drives = client->LogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if ((drives >> (letter - 'A') & 1) != 0) client->DriveTypeOf(letter);
  }
  client->SystemPath('E');
  uint32_t systemError = 0;
  std::unique_ptr<plat::Device> device = client->Open("E:", plat::OpenOptions{}, systemError);
  if (device == nullptr) return 0;
  PassThrough(*device, plat::kDataIn, 512);
  PassThrough(*device, plat::kDataIn, 0);
  PassThrough(*device, plat::kDataOut, 64);
  PassThrough(*device, plat::kNoData, 0);
  std::array<uint8_t, 4096> bytes{};
  uint32_t done = 0;
  device->SetPosition(512);
  if (device->Read(bytes.data(), 1000, done) == 0) Check(done <= 1000);
  if (device->Write(bytes.data(), 100, done) == 0) Check(done <= 100);
  uint64_t length = 0;
  device->GetLength(length);
  plat::DeviceNumber number;
  device->GetDeviceNumber(number);
  std::string serial;
  device->GetSerialNumber(serial);
  return 0;
}
