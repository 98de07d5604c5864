// Feeds arbitrary bytes to the daemon's side of the emulator protocol: a connection sends the input
// as it is, closes its sending half and reads what comes back until the daemon closes. The input
// may hold any frames (the hello, lists, opens, pass-through, reads, writes, queries, control
// requests, subscriptions), torn ones, or none. Every reply must be a whole frame of at most the
// largest size, and the daemon must close a connection whose peer has stopped sending.
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "Emu/EmuProtocol.h"
#include "Emu/EmuSocket.h"
#include "EmuFixture.h"
#include "Server.h"

namespace {

namespace wire = plat::emuwire;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Daemon {
  fuzzfix::EmuFixture fixture;
  std::unique_ptr<emu::Server> server;
  std::thread thread;

  Daemon() {
    server = std::make_unique<emu::Server>(fixture.host, fixture.context);
    std::string error;
    Check(server->Listen("unix:" + (fixture.folder / "socket").string(), error));
    thread = std::thread([this] { server->Serve(); });
  }
  ~Daemon() {
    server->Stop();
    thread.join();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Daemon daemon;
  std::string error;
  wire::Socket socket = wire::Connect(daemon.server->Address(), error, 5000);
  Check(socket.Valid());
  if (size != 0 && !socket.SendAll(data, size)) return 0;  // the daemon may close at a bad frame
  shutdown(static_cast<int>(socket.Native()), SHUT_WR);
  wire::Frame frame;
  while (socket.ReadFrame(frame)) Check(frame.body.size() <= wire::kMaxFrame);
  Check(!socket.TimedOut());  // the daemon closed: it did not leave the connection hanging
  return 0;
}
