// The daemon under load and abuse: many short connections, bodies announced and never sent, idle
// connections, more clients than it serves, and a trace follower that stops reading.
#include <dirent.h>
#include <sys/socket.h>

#include <fstream>

#include "DaemonProcess.h"
#include "Emu/EmuClient.h"
#include "Emu/EmuSocket.h"
#include "HostSide.h"

namespace daemontest {
namespace {

using namespace plat::emuwire;
using Clock = std::chrono::steady_clock;

// What the daemon process holds now.
struct Footprint {
  size_t threads = 0;
  size_t mappings = 0;
  size_t rssKiB = 0;
};

Footprint Measure(pid_t pid) {
  Footprint f;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (DIR* d = ::opendir((proc + "/task").c_str())) {
    while (const dirent* e = ::readdir(d)) f.threads += e->d_name[0] != '.';
    ::closedir(d);
  }
  std::ifstream maps(proc + "/maps");
  for (std::string line; std::getline(maps, line);) ++f.mappings;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssKiB = std::stoul(line.substr(6));
  }
  return f;
}

// The footprint once the daemon's thread count has held still for a moment (ended clients are
// joined, and a thread that ended a moment ago may still be leaving), or after two seconds.
Footprint Settled(pid_t pid) {
  Footprint f = Measure(pid);
  for (int i = 0, still = 0; i < 200 && still < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Footprint next = Measure(pid);
    still = next.threads == f.threads ? still + 1 : 0;
    f = next;
  }
  return f;
}

// The daemon's answer to a hello: its version (0 when it refused) and text; nullopt without one.
struct HelloAnswer {
  uint16_t version = 0;
  std::string text;
};
std::optional<HelloAnswer> Hello(Socket& s) {
  Writer w;
  w.U32(kMagic).U16(kVersion).Text("limits test");
  const auto frame = EncodeFrame(kHello, 7, w.Data());
  Frame reply;
  if (!s.SendAll(frame.data(), frame.size()) || !s.ReadFrame(reply)) return std::nullopt;
  if (reply.type != (kHello | kReplyBit) || reply.id != 7) return std::nullopt;
  Reader r(reply.body);
  HelloAnswer a;
  a.version = r.U16();
  a.text = r.Text();
  if (!r.Ok()) return std::nullopt;
  return a;
}

Socket Greeted(const std::string& address) {
  std::string error;
  Socket s = Connect(address, error);
  EXPECT_TRUE(s.Valid()) << error;
  const auto answer = Hello(s);
  EXPECT_TRUE(answer && answer->version == kVersion);
  return s;
}

// True when the daemon closes `s` within `ms` (anything it still sends first is skipped).
bool ClosedWithin(Socket& s, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p{static_cast<int>(s.Native()), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    if (::recv(static_cast<int>(s.Native()), buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

// The trace lines that come to `follower` until none has come for `quietMs`.
std::vector<std::string> TraceLines(Socket& follower, int quietMs) {
  std::vector<std::string> lines;
  pollfd p{static_cast<int>(follower.Native()), POLLIN, 0};
  Frame f;
  while (::poll(&p, 1, quietMs) > 0 && follower.ReadFrame(f)) {
    Reader r(f.body);
    if (f.type == kTraceLine) lines.push_back(r.Text());
  }
  return lines;
}

class LimitsTest : public ::testing::Test {
 protected:
  std::string State() const { return (dir_ / "state").string(); }
  std::string Socket() const { return "unix:" + (dir_ / "emu.sock").string(); }
  testsupport::TempDir dir_;
};

// Sets an environment variable for the programs started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(LimitsTest, AHundredThousandConnectionsLeaveThreadsAndMappingsFlat) {
  // A sanitised daemon keeps freed memory aside for a while (up to 256 MiB by default), which
  // would hide growth of its own.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  ScopedEnv asan("ASAN_OPTIONS", (sanitizer && *sanitizer ? std::string(sanitizer) + ":" : std::string()) + "quarantine_size_mb=4");
  Daemon daemon(State(), Socket());
  ASSERT_EQ(daemon.Address(), Socket()) << daemon.Output();
  auto connectOnce = [&] {
    std::string error;
    plat::emuwire::Socket s = Connect(daemon.Address(), error);
    const auto answer = s.Valid() ? Hello(s) : std::nullopt;
    return answer ? answer->version : -1;
  };
  for (int i = 0; i < 200; ++i) ASSERT_EQ(connectOnce(), kVersion);
  const Footprint before = Settled(daemon.Pid());

  constexpr int kConnections = 100000;
  int refused = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    const int version = connectOnce();
    ASSERT_GE(version, 0) << "connection " << i << " failed\n" << daemon.Output();
    refused += version == 0;
  }
  const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const Footprint after = Settled(daemon.Pid());
  std::printf("%d connections in %.1f s (%d refused while earlier ones were ending); threads %zu -> %zu, "
              "mappings %zu -> %zu, resident %zu -> %zu KiB\n",
              kConnections, seconds, refused, before.threads, after.threads, before.mappings, after.mappings,
              before.rssKiB, after.rssKiB);
  EXPECT_LT(refused, kConnections / 100);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_LE(after.mappings, before.mappings + 16);
  EXPECT_LT(after.rssKiB, before.rssKiB + 64 * 1024);
  EXPECT_EQ(connectOnce(), kVersion);
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Output();
}

TEST_F(LimitsTest, AnnouncedBodiesCostNothingUntilTheyComeAndHalfSentFramesTimeOut) {
  Daemon daemon(State(), Socket(), {"--max-clients", "200", "--frame-timeout-ms", "1500"});
  ASSERT_EQ(daemon.Address(), Socket()) << daemon.Output();
  const Footprint before = Settled(daemon.Pid());
  constexpr size_t kClients = 100;
  // Each announces the largest frame there is and sends nothing of it.
  const uint32_t length = kMaxFrame + 5;
  const uint8_t header[9] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24), kWrite, 1, 0, 0, 0};
  std::vector<plat::emuwire::Socket> clients;
  for (size_t i = 0; i < kClients; ++i) {
    clients.push_back(Greeted(daemon.Address()));
    ASSERT_TRUE(clients.back().SendAll(header, sizeof header));
  }
  // A client that sends one more byte per turn makes no difference to the time-out.
  const uint8_t some[5] = {1, 2, 3, 4, 5};
  clients.front().SendAll(some, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the daemon reads the headers
  const Footprint loaded = Measure(daemon.Pid());
  EXPECT_EQ(loaded.threads, before.threads + kClients);
  std::printf("%zu clients with a body announced: resident %zu -> %zu KiB\n", kClients, before.rssKiB,
              loaded.rssKiB);
  EXPECT_LT(loaded.rssKiB, before.rssKiB + 32 * 1024);

  const auto start = Clock::now();
  for (size_t i = 1; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clients.front().SendAll(some + i, 1);
  }
  for (auto& c : clients) EXPECT_TRUE(ClosedWithin(c, 3000));
  const double waited = std::chrono::duration<double>(Clock::now() - start).count() + 0.3;
  EXPECT_GT(waited, 1.2) << "closed before the frame time-out";
  EXPECT_EQ(Settled(daemon.Pid()).threads, before.threads);
  // A frame that does come whole after its header is served as ever.
  auto client = plat::MakeEmulatorClient(daemon.Address());
  EXPECT_NE(client->LogicalDrives() & ~(1u << ('C' - 'A')), 0u);
}

TEST_F(LimitsTest, IdleConnectionsTimeOutUnlessTheyHoldAHandle) {
  Daemon daemon(State(), Socket(), {"--idle-timeout-ms", "400"});
  ASSERT_EQ(daemon.Address(), Socket()) << daemon.Output();
  std::string error;
  plat::emuwire::Socket silent = Connect(daemon.Address(), error);
  plat::emuwire::Socket greeted = Greeted(daemon.Address());
  // A client that holds a handle keeps its connection (and the handle) while it thinks.
  auto client = plat::MakeEmulatorClient(daemon.Address());
  auto cd = OpenType(*client, plat::kDriveCdRom);
  ASSERT_TRUE(cd);
  const auto start = Clock::now();
  EXPECT_TRUE(ClosedWithin(silent, 3000));
  EXPECT_TRUE(ClosedWithin(greeted, 3000));
  EXPECT_GT(std::chrono::duration<double>(Clock::now() - start).count(), 0.3) << "closed before the time-out";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  hostside::Reply r = hostside::In(*cd, hostside::BufferBlock(0x3C, 0x08, 0x01));
  EXPECT_TRUE(r.Good()) << "the handle went with an idle connection: " << r.reply.systemError;
}

TEST_F(LimitsTest, ClientsBeyondTheLimitAreRefusedWithTheReason) {
  Daemon daemon(State(), Socket(), {"--max-clients", "2"});
  ASSERT_EQ(daemon.Address(), Socket()) << daemon.Output();
  std::optional<plat::emuwire::Socket> first(Greeted(daemon.Address()));
  plat::emuwire::Socket second = Greeted(daemon.Address());

  std::string error;
  plat::emuwire::Socket third = Connect(daemon.Address(), error);
  const auto answer = Hello(third);
  ASSERT_TRUE(answer) << "a refusal is an answer, not a dropped connection";
  EXPECT_EQ(answer->version, 0);
  EXPECT_NE(answer->text.find("at most 2 clients"), std::string::npos) << answer->text;
  EXPECT_TRUE(ClosedWithin(third, 2000));
  const Finished ctl = Ctl(daemon.Address(), {"status"});
  EXPECT_EQ(ctl.exitCode, 1);
  EXPECT_NE(ctl.output.find("refused the connection: secdisk-emu serves at most 2 clients"), std::string::npos)
      << ctl.output;

  // The slot of a client that ended is free again.
  first.reset();
  int exitCode = -1;
  for (int i = 0; i < 50 && exitCode != 0; ++i) {
    exitCode = Ctl(daemon.Address(), {"status"}).exitCode;
    if (exitCode != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(exitCode, 0);
}

TEST_F(LimitsTest, AStalledTraceFollowerLosesLinesAndHoldsNobody) {
  Daemon daemon(State(), Socket());
  ASSERT_EQ(daemon.Address(), Socket()) << daemon.Output();
  plat::emuwire::Socket follower = Greeted(daemon.Address());
  Writer subscribe;
  subscribe.U8(kTraceLines);
  const auto frame = EncodeFrame(kSubscribe, 8, subscribe.Data());
  ASSERT_TRUE(follower.SendAll(frame.data(), frame.size()));
  Frame reply;
  ASSERT_TRUE(follower.ReadFrame(reply));
  ASSERT_EQ(reply.type, kSubscribe | kReplyBit);

  // The follower reads nothing while another client keeps commanding the disk, for less than
  // the time after which a client that takes nothing is cut off.
  auto client = plat::MakeEmulatorClient(daemon.Address());
  auto cd = OpenType(*client, plat::kDriveCdRom);
  ASSERT_TRUE(cd);
  int commands = 0;
  double slowest = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(3000);
  while (Clock::now() < end) {
    const auto start = Clock::now();
    ASSERT_TRUE(hostside::In(*cd, hostside::BufferBlock(0x3C, 0x08, 0x01)).Good());
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    ++commands;
  }
  std::printf("%d commands while the follower stalled, the slowest %.3f s\n", commands, slowest);
  EXPECT_LT(slowest, 0.5);
  // The follower reads again: what waited, the report of the gap, then the lines of later commands.
  std::vector<std::string> lines = TraceLines(follower, 500);
  EXPECT_TRUE(hostside::In(*cd, hostside::BufferBlock(0x3C, 0x08, 0x01)).Good());
  const std::vector<std::string> later = TraceLines(follower, 500);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back().rfind("lines lost: ", 0), 0u) << lines.back();
  const size_t lost = std::stoul(lines.back().substr(12));
  EXPECT_EQ(static_cast<size_t>(commands), lines.size() - 1 + lost) << "every line came or was counted";
  ASSERT_EQ(later.size(), 1u);
  EXPECT_NE(later[0].find("| device-id"), std::string::npos) << later[0];
}

}  // namespace
}  // namespace daemontest
