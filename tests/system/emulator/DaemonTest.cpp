// The emulator daemon as a separate process: clients of the Emu backend over its socket, the
// control commands, persistence across a restart, several clients at once, a client that vanishes.
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "DaemonProcess.h"
#include "Emu/EmuClient.h"
#include "Emu/EmuSocket.h"
#include "HostSide.h"

namespace daemontest {
namespace {

using hostside::Block;
using hostside::BufferBlock;
using hostside::Bytes;
using hostside::Reply;
using nlohmann::json;

// The eight block bytes are kept exactly as the daemon expects them; HiddenRead differs from
// HiddenWrite only in the first byte, and both address the same hidden block that the restart test
// later reads back.
Block HiddenWrite() { return Block{0x3B, 0x10, 0x21, 0, 0, 0x01, 0, 0x02}; }
Block HiddenRead() { return Block{0x3C, 0x10, 0x21, 0, 0, 0x01, 0, 0x02}; }

// Makes a 512-byte block of `fill` whose last four bytes, from offset 508, hold the deployment's
// payload signature. Bytes 0..507 stay `fill`, which is why the checks look at data[0] and
// data[507].
Bytes SignedBlock(uint8_t fill) {
  Bytes p(512, fill);
  hostside::PutLe32(p.data() + 508, deploy::Get().payloadSignature);
  return p;
}

// Reads or writes one 512-byte sector through a 10-byte CDB, using SCSI READ(10) (0x28) or
// WRITE(10) (0x2A). Only the low 16 bits of `lba` go in, as bytes 4 and 5 with bytes 2 and 3 zero,
// so only LBAs below 65536 are addressed as given. For example, lba 249 gives bytes 0 and 249. The
// tests use LBAs 100..249.
Reply Sectors(plat::Device& d, bool write, uint32_t lba, Bytes data = {}) {
  const uint8_t cdb[10] = {static_cast<uint8_t>(write ? 0x2A : 0x28), 1, 0, 0, static_cast<uint8_t>(lba >> 8),
                           static_cast<uint8_t>(lba), 0x4F, 0, 1, 0};
  return hostside::Send(d, cdb, 10, write ? plat::kDataOut : plat::kDataIn, std::move(data), 512);
}

// Parses with exceptions off, so output that is not JSON yields a discarded value instead of
// throwing. The EXPECT on the exit code carries the output that explains it.
json Status(const std::string& address) {
  const Finished f = Ctl(address, {"status"});
  EXPECT_EQ(f.exitCode, 0) << f.output;
  return json::parse(f.output, nullptr, false);
}

class DaemonTest : public ::testing::Test {
 protected:
  // Each test's daemon state lives in a fresh temporary folder, so no state carries over from one
  // test to the next.
  std::string State() const { return (dir_ / "state").string(); }
  testsupport::TempDir dir_;
};

std::pair<std::string, std::string> Identity(const json& disk) {
  return {disk["serial"].get<std::string>(), disk["device_id"].get<std::string>()};
}

// Each state folder's disks are told apart from every other folder's: a host keys its claim on
// serial and device id. The identity is drawn once and kept; --fixed-identity gives the fixed one.
TEST_F(DaemonTest, NewStateFoldersGetTheirOwnIdentity) {
  // Collects three identities per folder (two from --disks 2, one added by ctl), six in all across
  // folders a and b.
  std::vector<std::pair<std::string, std::string>> seen;
  for (const char* folder : {"a", "b"}) {
    const std::string state = (dir_ / folder).string();
    Daemon daemon(state, "", {"--disks", "2"});
    ASSERT_FALSE(daemon.Address().empty()) << daemon.Output();
    const json s = Status(daemon.Address());
    ASSERT_EQ(s["disks"].size(), 2u) << s;
    for (const json& disk : s["disks"]) seen.push_back(Identity(disk));
    // The added disk comes after the two started ones, so it is read from index 2.
    ASSERT_EQ(Ctl(daemon.Address(), {"add-disk"}).exitCode, 0);
    seen.push_back(Identity(Status(daemon.Address())["disks"][2]));
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first.size(), 20u) << seen[i].first;
    EXPECT_NE(seen[i].second, "0x5e0c0001");
    for (size_t j = i + 1; j < seen.size(); ++j) {
      EXPECT_NE(seen[i].first, seen[j].first);
      EXPECT_NE(seen[i].second, seen[j].second);
    }
  }

  // A restart keeps the identity the folder was given.
  {
    // Restarted without --disks on folder a; its first disk must still match seen[0], the identity
    // drawn at that folder's first start.
    Daemon again((dir_ / "a").string(), "");
    ASSERT_FALSE(again.Address().empty()) << again.Output();
    EXPECT_EQ(Identity(Status(again.Address())["disks"][0]), seen[0]);
  }

  // A folder never used before, so the fixed identity comes from the flag alone and not from any
  // stored state.
  Daemon fixed((dir_ / "c").string(), "", {"--fixed-identity"});
  ASSERT_FALSE(fixed.Address().empty()) << fixed.Output();
  EXPECT_EQ(Identity(Status(fixed.Address())["disks"][0]),
            std::make_pair(std::string("ZD000000000000000001"), std::string("0x5e0c0001")));
}

TEST_F(DaemonTest, ServesTwoClientsAtOnceAndKeepsStateAcrossARestart) {
  const std::string socket = "unix:" + (dir_ / "emu.sock").string();
  Bytes psn = hostside::Field("PSN-RESTART-00000001", 20);
  {
    Daemon daemon(State(), socket);
    ASSERT_EQ(daemon.Address(), socket) << daemon.Output();
    // Two separate connections, so the removable unit's and the CD-ROM unit's commands arrive on
    // different clients at the same time.
    auto a = plat::MakeEmulatorClient(socket);
    auto b = plat::MakeEmulatorClient(socket);
    ASSERT_TRUE(a && b);
    auto pubA = OpenType(*a, plat::kDriveRemovable);
    auto cdB = OpenType(*b, plat::kDriveCdRom);
    ASSERT_TRUE(pubA && cdB);

    // A writes sectors while B rewrites and rereads the hidden block.
    std::thread writer([&] {
      for (uint32_t i = 0; i < 150; ++i) {
        Bytes data(512, static_cast<uint8_t>(i));
        EXPECT_TRUE(Sectors(*pubA, true, 100 + i, data).Good());
      }
    });
    // The fills run from 0x40 to 0x40+149 (0xD5), still one byte. Each write is read straight back
    // while the other client is writing.
    for (int i = 0; i < 150; ++i) {
      const auto fill = static_cast<uint8_t>(0x40 + i);
      ASSERT_TRUE(hostside::OutEnc(*cdB, HiddenWrite(), SignedBlock(fill)).Good());
      Reply r = hostside::InDec(*cdB, HiddenRead());
      ASSERT_TRUE(r.Good());
      ASSERT_EQ(r.data[0], fill);
      ASSERT_EQ(r.data[507], fill);
    }
    writer.join();
    // Checked only after join, so every write has finished and each sector must hold its own fill.
    for (uint32_t i = 0; i < 150; ++i) ASSERT_EQ(Sectors(*pubA, false, 100 + i).data, Bytes(512, static_cast<uint8_t>(i)));

    ASSERT_TRUE(hostside::OutEnc(*cdB, BufferBlock(0x3B, 0x02, 0x01),
                                 hostside::Payload(hostside::Concat({{20, 0}, psn}), 80))
                    .Good());
    ASSERT_TRUE(hostside::OutEnc(*cdB, BufferBlock(0x3B, 0x02, 0x03),
                                 hostside::Payload(hostside::Concat({hostside::Field("admin"),
                                                                     hostside::Field(deploy::Get().factoryPassword)}),
                                                   64))
                    .Good());
    EXPECT_EQ(Status(socket)["disks"][0]["logged_in"].size(), 1u);
    // SIGTERM is expected to end the daemon with exit code 0, not by signal and not by being
    // killed.
    EXPECT_EQ(daemon.Stop(), 0) << daemon.Output();
    // The handles of a daemon that went away fail; they do not hang.
    Reply gone = Sectors(*pubA, false, 100);
    EXPECT_FALSE(gone.reply.completed);
  }
  // Same state folder and socket path: the restarted daemon must serve the disks that the first
  // one wrote.
  Daemon again(State(), socket);
  ASSERT_EQ(again.Address(), socket) << again.Output();
  auto c = plat::MakeEmulatorClient(socket);
  auto cd = OpenType(*c, plat::kDriveCdRom);
  auto pub = OpenType(*c, plat::kDriveRemovable);
  ASSERT_TRUE(cd && pub);
  Reply p = hostside::InDec(*cd, BufferBlock(0x3C, 0x03, 0x01));
  EXPECT_TRUE(std::equal(psn.begin(), psn.end(), p.data.begin() + 2));
  // The last hidden write of the loop (fill 0x40+149) is what persisted.
  EXPECT_EQ(hostside::InDec(*cd, HiddenRead()).data[0], 0x40 + 149);
  EXPECT_EQ(Sectors(*pub, false, 249).data, Bytes(512, 149));
  const json s = Status(socket);
  EXPECT_TRUE(s["disks"][0]["logged_in"].empty()) << "a login does not outlive the daemon";
  EXPECT_EQ(s["disks"][0]["lock_state"], "locked");
}

TEST_F(DaemonTest, ControlCommandsDriveTheDiskAndItsEvents) {
  // --fixed-identity makes the device id 0x5e0c0001 that the followed trace line must show.
  Daemon daemon(State(), "", {"--fixed-identity"});
  ASSERT_FALSE(daemon.Address().empty()) << daemon.Output();
  const std::string address = daemon.Address();
  auto client = plat::MakeEmulatorClient(address);
  std::mutex mutex;
  std::vector<plat::DeviceEvent> events;
  // The test thread reads `events` in its wait loop while the callback appends to it, so every
  // access takes `mutex`.
  auto subscription = client->Subscribe([&](const plat::DeviceEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  });

  json s = Status(address);
  ASSERT_EQ(s["disks"].size(), 1u);
  const json& disk = s["disks"][0];
  EXPECT_EQ(disk["firmware_version"], "0x0612");
  EXPECT_EQ(disk["module"]["slots_in_use"], 0);
  ASSERT_EQ(disk["units"].size(), 2u);
  for (const auto& u : disk["units"]) {
    EXPECT_EQ(u["letter"].get<std::string>().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(u["backing_file"].get<std::string>()));
    EXPECT_GT(u["bytes"].get<uint64_t>(), 0u);
  }

  ASSERT_EQ(Ctl(address, {"unplug"}).exitCode, 0);
  // With the disk unplugged only C (bit 2) is left in the drive mask.
  EXPECT_EQ(client->LogicalDrives(), 1u << ('C' - 'A'));
  ASSERT_EQ(Ctl(address, {"plug"}).exitCode, 0);
  EXPECT_NE(LetterOfType(*client, plat::kDriveCdRom), 0);
  // Waits up to 100 × 20 ms = 2 s for four events: removals at unplug, then arrivals at plug. The
  // first must be a removal and the last an arrival.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (events.size() >= 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, plat::DeviceEvent::kRemoval);
    EXPECT_EQ(events[3].kind, plat::DeviceEvent::kArrival);
    EXPECT_EQ(events[3].path.rfind("emu:disk1/", 0), 0u);
  }

  // A fault once on one command kind, then the trace shows both.
  ASSERT_EQ(Ctl(address, {"fault", "add", "transfer-fail", "--command", "device-id"}).exitCode, 0);
  // The disk was replugged, so the CD-ROM unit is opened anew after the plug.
  auto cd = OpenType(*client, plat::kDriveCdRom);
  ASSERT_TRUE(cd);
  // The fault fires once: this first device-id command fails and the next identical one is good.
  EXPECT_FALSE(hostside::In(*cd, BufferBlock(0x3C, 0x08, 0x01)).reply.completed);
  EXPECT_TRUE(hostside::In(*cd, BufferBlock(0x3C, 0x08, 0x01)).Good());
  const Finished trace = Ctl(address, {"trace", "--lines", "5"});
  EXPECT_NE(trace.output.find("TRANSFER FAILED | device-id: fault: transfer failure"), std::string::npos)
      << trace.output;
  EXPECT_NE(trace.output.find("GOOD | device-id"), std::string::npos) << trace.output;

  // trace --follow prints the lines of later commands as they come.
  int followFd = -1;
  // Spawned directly because --follow never ends on its own. It is stopped by SIGTERM and reaped
  // once the wanted line arrives.
  const pid_t follower = Spawn({SECDISK_EMU, "ctl", "--connect", address, "trace", "--lines", "1", "--follow"}, followFd);
  ASSERT_GT(follower, 0);
  std::string followed;
  // Each turn issues one command, then waits up to 100 ms for output, for at most 50 turns (about
  // 5 s).
  for (int i = 0; i < 50 && followed.find("lun 0 |") == std::string::npos; ++i) {
    EXPECT_TRUE(hostside::In(*cd, BufferBlock(0x3C, 0x08, 0x01)).Good());
    ReadSome(followFd, followed, 100);
  }
  EXPECT_NE(followed.find("| in 512 | GOOD | device-id: device-id=0x5e0c0001"), std::string::npos) << followed;
  ::kill(follower, SIGTERM);
  ::waitpid(follower, nullptr, 0);
  ::close(followFd);

  // A second disk can be present at the same time.
  ASSERT_EQ(Ctl(address, {"add-disk"}).exitCode, 0);
  s = Status(address);
  ASSERT_EQ(s["disks"].size(), 2u);
  EXPECT_NE(s["disks"][0]["device_id"], s["disks"][1]["device_id"]);
  EXPECT_EQ(s["disks"][1]["units"].size(), 2u);

  // Finger match 3 succeeds while match 9 exits non-zero, so the command checks its argument.
  EXPECT_EQ(Ctl(address, {"finger", "match", "3"}).exitCode, 0);
  EXPECT_EQ(Ctl(address, {"finger", "enroll-fail"}).exitCode, 0);
  EXPECT_NE(Ctl(address, {"finger", "match", "9"}).exitCode, 0);
  EXPECT_EQ(Ctl(address, {"fault", "module", "--silent", "on", "--slow", "2"}).exitCode, 0);
  EXPECT_EQ(Status(address)["disks"][0]["module_faults"]["silent"], true);
  EXPECT_EQ(Ctl(address, {"set", "reenumerate_ms", "120"}).exitCode, 0);
  EXPECT_EQ(Status(address)["disks"][0]["reenumerate_ms"], 120);
  // Only two disks exist at this point, so disk 7 is rejected, as is an unknown fault type on the
  // next line.
  EXPECT_NE(Ctl(address, {"--disk", "7", "plug"}).exitCode, 0);
  EXPECT_NE(Ctl(address, {"fault", "add", "no-such-fault"}).exitCode, 0);
  // The module's positioned faults are reachable from outside as from the in-process host.
  for (const char* type : {"module-silent", "module-slow", "module-refuse"}) {
    // Each module fault is positioned on a command kind and a count; fault list must then name all
    // three types.
    const Finished added = Ctl(address, {"fault", "add", type, "--command", "transparent-write", "--after", "2"});
    EXPECT_EQ(added.exitCode, 0) << type << added.output;
  }
  const Finished listed = Ctl(address, {"fault", "list"});
  for (const char* type : {"module-silent", "module-slow", "module-refuse"})
    EXPECT_NE(listed.output.find(type), std::string::npos) << listed.output;
}

TEST_F(DaemonTest, AClientThatVanishesMidCommandDoesNotWedgeTheDaemon) {
  Daemon daemon(State(), "tcp:127.0.0.1:0");
  ASSERT_EQ(daemon.Address().rfind("tcp:127.0.0.1:", 0), 0u) << daemon.Output();
  using namespace plat::emuwire;
  std::string error;
  {
    // Half a frame, then gone.
    Socket s = Connect(daemon.Address(), error);
    ASSERT_TRUE(s.Valid()) << error;
    // The socket is destroyed at the end of this block with the frame still incomplete.
    const uint8_t partial[] = {0x00, 0x10, 0x00, 0x00, kScsi, 1, 0, 0, 0, 1, 2, 3};
    ASSERT_TRUE(s.SendAll(partial, sizeof partial));
  }
  {
    // A whole command whose answer is never read; then a frame that is not this protocol.
    Socket s = Connect(daemon.Address(), error);
    // The hello must be answered before other frames are sent, so the admission reply is read
    // first.
    Writer hello;
    hello.U32(kMagic).U16(kVersion).Text("test").Text(EmulatorToken());
    auto greeting = EncodeFrame(kHello, 9, hello.Data());
    ASSERT_TRUE(s.SendAll(greeting.data(), greeting.size()));
    Frame admitted;
    ASSERT_TRUE(s.ReadFrame(admitted));
    Writer open;
    // The open reply starts with a 32-bit status (0 for success) followed by a 64-bit handle,
    // which the SCSI frame then names.
    open.Text("\\\\?\\D:");
    auto frame = EncodeFrame(kOpen, 1, open.Data());
    ASSERT_TRUE(s.SendAll(frame.data(), frame.size()));
    Frame reply;
    ASSERT_TRUE(s.ReadFrame(reply));
    Reader r(reply.body);
    ASSERT_EQ(r.U32(), 0u);
    const uint64_t handle = r.U64();
    Writer scsi;
    const uint8_t cdb[16] = {0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x4F, 0};
    // Fields: handle, CDB length, the CDB, data-in direction, a 512-byte expected reply and a
    // final 32-bit zero. The reply is never read.
    scsi.U64(handle).U8(16).Raw(cdb, 16).U8(plat::kDataIn).U32(512).U32(0);
    frame = EncodeFrame(kScsi, 2, scsi.Data());
    ASSERT_TRUE(s.SendAll(frame.data(), frame.size()));
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0x7F, 0};
    s.SendAll(junk, sizeof junk);
  }
  // A fresh client must still be served normally after both abandoned connections.
  auto client = plat::MakeEmulatorClient(daemon.Address());
  auto cd = OpenType(*client, plat::kDriveCdRom);
  ASSERT_TRUE(cd);
  Reply r = hostside::In(*cd, BufferBlock(0x3C, 0x01, 0x01));
  ASSERT_TRUE(r.Good());
  EXPECT_EQ(r.data[0], 2);
  EXPECT_EQ(Status(daemon.Address())["disks"][0]["units"].size(), 2u);
  // Stop still yields 0: the abandoned connections neither wedge shutdown nor crash the daemon.
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Output();
}

// Over TCP, which any local user can reach, the daemon answers only a client that shows the token
// of its state folder (a file only its user can read); the Unix-domain socket asks none.
TEST_F(DaemonTest, OverTcpOnlyAClientWithTheTokenIsServed) {
  Daemon daemon(State(), "tcp:127.0.0.1:0");
  ASSERT_EQ(daemon.Address().rfind("tcp:127.0.0.1:", 0), 0u) << daemon.Output();
  struct stat st {};
  ASSERT_EQ(::stat((State() + "/" + plat::emuwire::kTokenFileName).c_str(), &st), 0);
  // Only the owner may read or write the token file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = plat::emuwire::EmulatorToken();
  ASSERT_EQ(token.size(), 32u);

  using namespace plat::emuwire;
  struct Case {
    const char* what;
    bool hello;
    std::string token;
    bool served;
  };
  // Only the last case shows the exact token; the truncated one differs by its final character
  // alone.
  const Case cases[] = {
      {"a command before any hello", false, "", false},
      {"a hello without a token", true, "", false},
      {"a hello with another token", true, std::string(32, '0'), false},
      {"a hello with the token but one character", true, token.substr(0, 31), false},
      {"a hello with the token", true, token, true},
  };
  for (const auto& c : cases) {
    std::string error;
    Socket s = Connect(daemon.Address(), error);
    ASSERT_TRUE(s.Valid()) << error;
    Frame reply;
    if (c.hello) {
      Writer hello;
      hello.U32(kMagic).U16(kVersion).Text("test").Text(c.token);
      const auto frame = EncodeFrame(kHello, 1, hello.Data());
      ASSERT_TRUE(s.SendAll(frame.data(), frame.size())) << c.what;
      ASSERT_TRUE(s.ReadFrame(reply)) << c.what;
      Reader r(reply.body);
      // A refused hello still gets a reply, but its version is not kVersion.
      EXPECT_EQ(r.U16() == kVersion, c.served) << c.what;
    }
    // Sent whether or not the hello was accepted, and the send result is ignored because the
    // daemon may already have closed the connection. Only a served client gets a kList reply.
    const auto list = EncodeFrame(kList, 2, {});
    s.SendAll(list.data(), list.size());
    EXPECT_EQ(s.ReadFrame(reply) && reply.type == (kList | kReplyBit), c.served) << c.what;
  }
  // The control client and the platform's client read the token from the file.
  EXPECT_EQ(Ctl(daemon.Address(), {"status"}).exitCode, 0);
  ::unsetenv("ZARNET_EMULATOR_TOKEN_FILE");
  const Finished refused = Ctl(daemon.Address(), {"status"});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("token"), std::string::npos) << refused.output;
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Output();
  // Removing the token file on stop leaves no token behind for a later daemon's clients to misuse.
  EXPECT_FALSE(std::filesystem::exists(State() + "/" + plat::emuwire::kTokenFileName)) << "the token goes with the daemon";
}

TEST_F(DaemonTest, OneDaemonPerStateFolderAndLoopbackOnly) {
  Daemon first(State(), "");
  ASSERT_FALSE(first.Address().empty());
  // Fails even though it uses a different listen address, so the lock is on the state folder
  // itself.
  const Finished second = RunProgram({SECDISK_EMU, "serve", "--state", State(), "--listen", "tcp:127.0.0.1:0"}, 20);
  EXPECT_NE(second.exitCode, 0);
  EXPECT_NE(second.output.find("in use"), std::string::npos) << second.output;
  // A separate folder, so "in use" cannot be the reason; the non-loopback address alone is
  // refused.
  const Finished remote = RunProgram({SECDISK_EMU, "serve", "--state", (dir_ / "other").string(), "--listen", "tcp:0.0.0.0:0"}, 20);
  EXPECT_NE(remote.exitCode, 0);
  EXPECT_NE(remote.output.find("loopback"), std::string::npos) << remote.output;
}

}  // namespace
}  // namespace daemontest
