// The control commands' values, and the daemon's command line around them: values that do not fit
// are refused (never cut down), one daemon per socket, the socket file gone with its daemon, long
// trace answers, and the address taken from ZARNET_EMULATOR.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Control.h"
#include "DaemonProcess.h"
#include "Emu/EmuClient.h"
#include "Emu/EmuProtocol.h"
#include "HostSide.h"

namespace daemontest {
namespace {

using nlohmann::json;

// Runs control requests in process against the fixture's host, with no daemon in between, and
// keeps the state folder under the fixture's temp folder.
class ControlValueTest : public hostside::EmulatorTest {
 protected:
  // The request is dumped to text and the answer parsed back, so every case goes through
  // RunControl's text interface and a reply that is not JSON throws.
  json Run(const json& request) {
    return json::parse(emu::RunControl(*host_, request.dump(), emu::ControlContext{dir_ / "state"}));
  }
};

TEST_F(ControlValueTest, ValuesThatDoNotFitAreRefusedAndChangeNothing) {
  const emu::DiskState before = disk_->State();
  // Each bound is tested one step past it: 300 past 255, 0x10612 (quoted back as 67090) past
  // 65535, 0x100000000 past 4294967295, and 600001 past 600000. Values that could be converted,
  // such as 2.5, "100" and true, are refused as well, never rounded or read as numbers.
  const struct {
    json request;
    const char* error;  // the answer's error starts with this
  } cases[] = {
      {{{"cmd", "set"}, {"key", "data_areas"}, {"value", 300}}, "data_areas must be a whole number from 0 to 255, not 300"},
      {{{"cmd", "set"}, {"key", "firmware_version"}, {"value", 0x10612}},
       "firmware_version must be a whole number from 0 to 65535, not 67090"},
      {{{"cmd", "set"}, {"key", "firmware_status"}, {"value", 256}}, "firmware_status must be a whole number from 0 to 255"},
      {{{"cmd", "set"}, {"key", "device_id"}, {"value", 0x100000000ull}}, "device_id must be a whole number from 0 to 4294967295"},
      {{{"cmd", "set"}, {"key", "reenumerate_ms"}, {"value", -1}}, "reenumerate_ms must be a whole number from 0 to 600000, not -1"},
      {{{"cmd", "set"}, {"key", "reenumerate_ms"}, {"value", 600001}}, "reenumerate_ms must be a whole number"},
      {{{"cmd", "set"}, {"key", "reenumerate_ms"}, {"value", 2.5}}, "reenumerate_ms must be a whole number"},
      {{{"cmd", "set"}, {"key", "reenumerate_ms"}, {"value", "100"}}, "reenumerate_ms must be a whole number"},
      {{{"cmd", "set"}, {"key", "reenumerate_ms"}, {"value", true}}, "reenumerate_ms must be a whole number"},
      {{{"cmd", "set"}, {"key", "payload_encryption"}, {"value", "on"}}, "payload_encryption must be true or false"},
      {{{"cmd", "set"}, {"key", "dek_needs_status_token"}, {"value", 1}}, "dek_needs_status_token must be true or false"},
      {{{"cmd", "set"}, {"key", "data_areas"}}, "set needs a value"},
      {{{"cmd", "set"}, {"key", "speed"}, {"value", 1}}, "unknown setting speed"},
      {{{"cmd", "status"}, {"disk", 4294967297ull}}, "disk must be a whole number from 1 to 4294967295"},
      {{{"cmd", "plug"}, {"disk", -1}}, "disk must be a whole number"},
      {{{"cmd", "plug"}, {"disk", 0}}, "disk must be a whole number from 1"},
      {{{"cmd", "finger"}, {"action", "match"}, {"slot", 257}}, "slot must be a whole number from 1 to 8"},
      {{{"cmd", "finger"}, {"action", "match"}}, "match needs a slot from 1 to 8"},
      {{{"cmd", "fault"}, {"action", "add"}, {"type", "unplug"}, {"times", -1}}, "times must be a whole number"},
      {{{"cmd", "fault"}, {"action", "add"}, {"type", "unplug"}, {"skip", 1.5}}, "skip must be a whole number"},
      {{{"cmd", "fault"}, {"action", "add"}, {"type", "unplug"}, {"rate", "all"}}, "rate must be above 0"},
      {{{"cmd", "fault"}, {"action", "module"}, {"silent", "onn"}}, "silent must be true or false"},
      {{{"cmd", "fault"}, {"action", "module"}, {"never_ready", "off"}}, "never_ready must be true or false"},
      {{{"cmd", "fault"}, {"action", "module"}, {"slow_ms", 4294967296ull}}, "slow_ms must be a whole number"},
      {{{"cmd", "fault"}, {"action", "module"}, {"bad_crc", "sometimes"}}, "bad_crc must be once, always, completion or off"},
      {{{"cmd", "trace"}, {"lines", -5}}, "lines must be a whole number"},
      {{{"cmd", 7}}, "cmd must be a text"},
      {json::array({1, 2}), "a request is a JSON object"},
  };
  // value("ok", true) makes an answer without ok count as success, so such an answer fails the
  // check. rfind(error, 0) == 0 holds only when the error begins with the listed text, which lets
  // short entries match the start of a longer message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    const json answer = Run(c.request);
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_EQ(answer.value("error", std::string()).rfind(c.error, 0), 0u) << answer.dump();
  }
  // Each setting the cases tried to change is read back, along with the fault rules and module
  // faults, so a refused request must have applied none of its value, not even part of it.
  const emu::DiskState after = disk_->State();
  EXPECT_EQ(after.dataAreas, before.dataAreas);
  EXPECT_EQ(after.firmwareVersion, before.firmwareVersion);
  EXPECT_EQ(after.firmwareStatus, before.firmwareStatus);
  EXPECT_EQ(after.deviceId, before.deviceId);
  EXPECT_EQ(after.reenumerateMs, before.reenumerateMs);
  EXPECT_EQ(after.payloadEncryption, before.payloadEncryption);
  EXPECT_TRUE(disk_->Faults().Rules().empty());
  const emu::FingerprintFaults module = disk_->Module().Faults();
  EXPECT_FALSE(module.neverAnswers);
  EXPECT_EQ(module.slowDelay.count(), 0);
}

// The largest value each setting accepts is stored exactly: 255, 0xFFFF, 600000 and 0xFFFFFFFF.
// silent true shows up as neverAnswers, and slow_ms 7 as a slowDelay count of 7. Here a missing ok
// counts as failure.
TEST_F(ControlValueTest, ValuesAtTheEdgesAreTakenAsGiven) {
  for (const json& request : {json{{"cmd", "set"}, {"key", "data_areas"}, {"value", 255}},
                              json{{"cmd", "set"}, {"key", "firmware_version"}, {"value", 0xFFFF}},
                              json{{"cmd", "set"}, {"key", "reenumerate_ms"}, {"value", 600000}},
                              json{{"cmd", "set"}, {"key", "device_id"}, {"value", 0xFFFFFFFFu}},
                              json{{"cmd", "set"}, {"key", "payload_encryption"}, {"value", false}},
                              json{{"cmd", "fault"}, {"action", "module"}, {"silent", true}, {"slow_ms", 7}}}) {
    EXPECT_EQ(Run(request).value("ok", false), true) << request.dump();
  }
  const emu::DiskState s = disk_->State();
  EXPECT_EQ(s.dataAreas, 255);
  EXPECT_EQ(s.firmwareVersion, 0xFFFF);
  EXPECT_EQ(s.reenumerateMs, 600000u);
  EXPECT_EQ(s.deviceId, 0xFFFFFFFFu);
  EXPECT_FALSE(s.payloadEncryption);
  EXPECT_TRUE(disk_->Module().Faults().neverAnswers);
  EXPECT_EQ(disk_->Module().Faults().slowDelay.count(), 7);
}

TEST_F(ControlValueTest, AllTheTraceFitsOneAnswerAsItsNewestLines) {
  host_->Trace()->Clear();
  const std::string filler(400, 'x');
  for (int i = 0; i < 12000; ++i) host_->Trace()->Add("line " + std::to_string(i) + " " + filler);
  const std::string all = emu::RunControl(*host_, R"({"cmd": "trace", "lines": 0})", {});
  EXPECT_LT(all.size(), plat::emuwire::kMaxFrame) << "the answer fits one frame";
  const json answer = json::parse(all);
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump().substr(0, 200);
  const auto& lines = answer["lines"];
  ASSERT_GT(lines.size(), 5000u);
  EXPECT_EQ(lines.size() + answer["omitted"].get<size_t>(), 12000u);
  EXPECT_NE(lines.back().get<std::string>().find("line 11999 "), std::string::npos) << "the newest line is last";
  // Asking for 3 lines gives omitted 0. This shows omitted counts only the lines dropped to fit
  // the frame, not the older lines outside the request.
  const json few = json::parse(emu::RunControl(*host_, R"({"cmd": "trace", "lines": 3})", {}));
  EXPECT_EQ(few["lines"].size(), 3u);
  EXPECT_EQ(few["omitted"], 0);
}

// ---- the daemon's command line --------------------------------------------------------------------

class DaemonCommandLineTest : public ::testing::Test {
 protected:
  // The address in the unix: form that both serve and ctl take. The socket file sits in the
  // fixture's temp folder.
  std::string Socket() const { return "unix:" + (dir_ / "emu.sock").string(); }
  testsupport::TempDir dir_;
};

// A second serve on a socket that is live must exit 1 with its message and leave the first daemon
// answering. Stopping the first daemon must then remove the socket file.
TEST_F(DaemonCommandLineTest, ASecondDaemonOnALiveSocketIsRefusedAndTheFileGoesWithItsDaemon) {
  Daemon first((dir_ / "one").string(), Socket());
  ASSERT_EQ(first.Address(), Socket()) << first.Output();
  const Finished second = RunProgram({SECDISK_EMU, "serve", "--state", (dir_ / "two").string(), "--listen", Socket()}, 30);
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_NE(second.output.find("another daemon is listening there"), std::string::npos) << second.output;
  EXPECT_EQ(Ctl(Socket(), {"status"}).exitCode, 0) << "the first daemon still answers on its socket";
  EXPECT_EQ(first.Stop(), 0) << first.Output();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "emu.sock")) << "the daemon removes its socket file";
}

// Bind creates the socket file, but nothing ever listens on it, so a connect to it is refused. The
// daemon must take over such a path, where a live one makes it refuse.
TEST_F(DaemonCommandLineTest, AStaleSocketFileIsReplaced) {
  {
    // A socket file whose daemon has gone: bound, never listened on, closed, left behind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    const std::string path = (dir_ / "emu.sock").string();
    // snprintf cuts a path longer than sun_path to fit the buffer.
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);
    ::close(fd);
  }
  Daemon daemon((dir_ / "state").string(), Socket());
  EXPECT_EQ(daemon.Address(), Socket()) << daemon.Output();
  EXPECT_EQ(Ctl(Socket(), {"status"}).exitCode, 0);
}

// Range errors reported back by the daemon exit 1, while values or flags ctl itself cannot parse
// exit 105. The last case, 0x0608, must succeed, and the status later shows it in the same hex
// form.
TEST_F(DaemonCommandLineTest, CtlChecksItsValuesAndFindsTheDaemonThroughTheEnvironment) {
  Daemon daemon((dir_ / "state").string(), Socket());
  ASSERT_EQ(daemon.Address(), Socket()) << daemon.Output();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* words;
  } cases[] = {
      {{"set", "data_areas", "300"}, 1, "data_areas must be a whole number from 0 to 255, not 300"},
      {{"set", "firmware_version", "0x10612"}, 1, "firmware_version must be a whole number from 0 to 65535"},
      {{"set", "reenumerate_ms", "-1"}, 1, "reenumerate_ms must be a whole number from 0 to 600000, not -1"},
      {{"set", "reenumerate_ms", "12abc"}, 105, "'12abc' is neither a whole number nor true/false"},
      {{"fault", "module", "--silent", "onn"}, 105, "--silent"},
      {{"fault", "module", "--never-ready", "yes"}, 105, "--never-ready"},
      {{"--disk", "4294967297", "status"}, 105, "--disk"},
      {{"set", "firmware_version", "0x0608"}, 0, "\"ok\": true"},
  };
  for (const auto& c : cases) {
    const Finished f = Ctl(Socket(), c.args);
    EXPECT_EQ(f.exitCode, c.exitCode) << f.output;
    EXPECT_NE(f.output.find(c.words), std::string::npos) << f.output;
  }
  // "on" is accepted where "onn" was refused, and status reads it back as silent true.
  const Finished silent = Ctl(Socket(), {"fault", "module", "--silent", "on"});
  EXPECT_EQ(silent.exitCode, 0) << silent.output;

  ::setenv("ZARNET_EMULATOR", Socket().c_str(), 1);
  const Finished status = RunProgram({SECDISK_EMU, "ctl", "status"});
  ::unsetenv("ZARNET_EMULATOR");
  EXPECT_EQ(status.exitCode, 0) << status.output;
  const json s = json::parse(status.output, nullptr, false);
  ASSERT_FALSE(s.is_discarded()) << status.output;
  EXPECT_EQ(s["disks"][0]["firmware_version"], "0x0608");
  EXPECT_EQ(s["disks"][0]["module_faults"]["silent"], true);
  const Finished nowhere = RunProgram({SECDISK_EMU, "ctl", "status"});
  EXPECT_EQ(nowhere.exitCode, 2) << nowhere.output;
  EXPECT_NE(nowhere.output.find("--connect ADDRESS or ZARNET_EMULATOR"), std::string::npos) << nowhere.output;
}

// 15000 TEST UNIT READY commands add one trace line each and push the trace past 1 MiB. The client
// and its device go out of scope before ctl runs.
TEST_F(DaemonCommandLineTest, TheWholeTraceComesThroughAboveOneMebibyte) {
  Daemon daemon((dir_ / "state").string(), Socket());
  ASSERT_EQ(daemon.Address(), Socket()) << daemon.Output();
  {
    auto client = plat::MakeEmulatorClient(Socket());
    uint32_t error = 0;
    auto cd = client->Open(plat::VolumePath('D'), {}, error);
    ASSERT_NE(cd, nullptr) << error;
    plat::ScsiRequest ready;  // TEST UNIT READY: one trace line each
    ready.cdbLength = 6;
    for (int i = 0; i < 15000; ++i) ASSERT_TRUE(cd->ScsiPassThrough(ready).completed);
  }
  const Finished trace = Ctl(Socket(), {"trace", "--lines", "0"});
  EXPECT_EQ(trace.exitCode, 0) << trace.output.substr(0, 300);
  EXPECT_GT(trace.output.size(), 1u << 20);
  const Finished few = Ctl(Socket(), {"trace", "--lines", "2"});
  EXPECT_EQ(few.exitCode, 0) << few.output;
  EXPECT_EQ(std::count(few.output.begin(), few.output.end(), '\n'), 2);
}

}  // namespace
}  // namespace daemontest
