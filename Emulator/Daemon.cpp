// secdisk-emu: the emulated secure disk as a daemon, and its control client.
//
//   secdisk-emu serve --state DIR [--listen unix:PATH | tcp:127.0.0.1:PORT] [--disks N]
//                     [--max-clients N] [--idle-timeout-ms MS] [--frame-timeout-ms MS]
//                     [--usbip tcp:127.0.0.1:PORT] [--fixed-identity]
//   secdisk-emu ctl [--connect ADDRESS] <command> ...   (default: ZARNET_EMULATOR)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "Control.h"
#include "Emu/EmuClient.h"
#include "Server.h"
#include "Usb/UsbIpServer.h"

namespace {

using nlohmann::json;
using namespace plat::emuwire;

// ---- serve ---------------------------------------------------------------------------------------

// A fresh token for a TCP listener, in a file of the state folder only this user may read; empty
// when it could not be made.
std::string WriteToken(const std::filesystem::path& file) {
  // Sixteen random bytes become a 32-character hex token. A short read from getrandom counts as
  // failure.
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  std::string token;
  char hex[3];
  for (const unsigned char b : random) {
    // hex holds two digits and the terminator.
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  const std::string line = token + "\n";
  // fchmod sets the mode to exactly 0600 whatever the umask is. A short write counts as failure
  // and the caller gets an empty token.
  const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written ? token : std::string();
}

struct ServeOptions {
  std::string state;
  std::string listen;
  uint32_t disks = 1;
  // Applied only to disks created fresh at this start; disks loaded from their folders keep their
  // own value.
  std::optional<uint32_t> reenumerateMs;
  bool rotateLetters = false;
  bool fixedIdentity = false;  // disk N is ZD...N / 0x5E0C000N, as in the in-process tests
  std::string usbip;  // also export the disks as USB devices over USB/IP here
  emu::ServerLimits limits;
};

int Serve(const ServeOptions& o) {
  namespace fs = std::filesystem;
  // Made absolute so that the socket path and the address files name the folder independently of
  // the working directory.
  const fs::path state = fs::absolute(o.state);
  std::error_code ec;
  fs::create_directories(state, ec);
  if (ec) {
    std::fprintf(stderr, "secdisk-emu: cannot create %s: %s\n", state.c_str(), ec.message().c_str());
    return 1;
  }
  // One daemon per state folder.
  const int lockFd = ::open((state / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_NB makes a second daemon fail at once instead of waiting. The lock stays held until
  // lockFd is closed at the end of Serve.
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "secdisk-emu: %s is in use by another daemon\n", state.c_str());
    return 1;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The mask is set before any thread starts, so every later thread inherits it and only the
  // waiter's sigwait receives SIGINT and SIGTERM. Ignoring SIGPIPE turns writes to a closed socket
  // into errors instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  emu::HostOptions hostOptions;
  hostOptions.rotateLetters = o.rotateLetters;
  auto host = std::make_shared<emu::Host>(hostOptions);
  std::vector<uint32_t> numbers;
  for (const auto& entry : fs::directory_iterator(state, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.rfind("disk-", 0) == 0) {
      const std::string digits = name.substr(5);
      // Only names of the form disk-N with one to five digits count, so stoul cannot overflow
      // uint32_t. Other entries are ignored.
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 6)
        numbers.push_back(static_cast<uint32_t>(std::stoul(digits)));
    }
  }
  std::sort(numbers.begin(), numbers.end());
  // Adds the lowest unused numbers until there are --disks in all. Existing folders beyond that
  // are kept: disk-2 and disk-5 with --disks 3 give {1, 2, 5}, and with --disks 1 they stay {2,
  // 5}.
  for (uint32_t n = 1; numbers.size() < o.disks; ++n) {
    if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
  }
  for (uint32_t n : numbers) {
    const fs::path folder = emu::DiskFolder(state, n);
    std::optional<emu::DiskState> fresh;
    // A folder with bridge.json is loaded as it is (fresh stays empty and nullptr is passed); only
    // a folder without one gets new state.
    if (!fs::exists(folder / "bridge.json")) {
      fresh = emu::NewDiskState(n, o.fixedIdentity);
      if (o.reenumerateMs) fresh->reenumerateMs = *o.reenumerateMs;
    }
    std::string error;
    const uint32_t number = host->AddDisk(folder, fresh ? &*fresh : nullptr, error);
    if (number == 0) {
      std::fprintf(stderr, "secdisk-emu: %s\n", error.c_str());
      return 1;
    }
    host->Plug(number);
  }

  emu::Server server(host, emu::ControlContext{state, o.fixedIdentity}, o.limits);
  std::string error;
  // Without --listen, the daemon listens on a unix socket inside the state folder.
  const std::string address = o.listen.empty() ? "unix:" + (state / "secdisk-emu.sock").string() : o.listen;
  if (!server.Listen(address, error)) {
    std::fprintf(stderr, "secdisk-emu: %s\n", error.c_str());
    return 1;
  }
  // Any local user can reach a TCP port: a client shows the token only this user can read.
  const bool tcp = server.Address().rfind("tcp:", 0) == 0;
  if (tcp) {
    const std::string token = WriteToken(state / kTokenFileName);
    if (token.empty()) {
      std::fprintf(stderr, "secdisk-emu: cannot write %s\n", (state / kTokenFileName).c_str());
      return 1;
    }
    server.RequireToken(token);
  }
  // Records the address the server reports, next to the socket, for clients to read.
  std::ofstream(state / "secdisk-emu.address") << server.Address() << "\n";
  std::printf("secdisk-emu: listening on %s\n", server.Address().c_str());
  std::optional<emu::usb::UsbIpServer> usb;
  std::thread usbThread;
  if (!o.usbip.empty()) {
    usb.emplace(host);
    if (!usb->Listen(o.usbip, error)) {
      std::fprintf(stderr, "secdisk-emu: %s\n", error.c_str());
      return 1;
    }
    std::ofstream(state / "usbip.address") << usb->Address() << "\n";
    std::printf("secdisk-emu: USB/IP on %s\n", usb->Address().c_str());
    // The thread refers to `usb` by reference; it is joined below before `usb` goes out of scope.
    usbThread = std::thread([&usb] { usb->Serve(); });
  }
  std::fflush(stdout);

  std::atomic<bool> signalled{false};
  // Takes the first SIGINT or SIGTERM and stops the server, which makes server.Serve() return on
  // the main thread.
  std::thread waiter([&server, &signalled, signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    signalled = true;
    server.Stop();
  });
  server.Serve();
  // SIGTERM is blocked and waited for in that thread, so sending it there wakes sigwait instead of
  // ending the process, and the join cannot hang.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);  // the waiter is still waiting
  waiter.join();
  if (usb) {
    usb->Stop();
    usbThread.join();
  }
  // Unplugs each disk before the daemon exits.
  for (uint32_t n : host->DiskNumbers()) host->Unplug(n);
  // The socket file goes with the daemon (Listen refused to take over a live daemon's, so it is ours).
  if (server.Address().rfind("unix:", 0) == 0) ::unlink(server.Address().substr(5).c_str());
  if (tcp) ::unlink((state / kTokenFileName).c_str());
  ::close(lockFd);
  return 0;
}

// ---- ctl -----------------------------------------------------------------------------------------

class ControlClient {
 public:
  // Every answer is awaited for at most `timeout`; trace lines that follow, for ever.
  bool Connect(const std::string& address, std::chrono::milliseconds timeout) {
    std::string error;
    // The same timeout in milliseconds bounds the connect.
    socket_ = plat::emuwire::Connect(address, error, static_cast<uint32_t>(timeout.count()));
    if (!socket_.Valid()) {
      std::fprintf(stderr, "secdisk-emu: %s\n", error.c_str());
      return false;
    }
    address_ = address;
    timeout_ = timeout;
    Writer w;
    // The hello carries the protocol magic and version, a client name, and whatever
    // EmulatorToken() returns for a daemon that requires a token.
    w.U32(kMagic).U16(kVersion).Text("secdisk-emu ctl").Text(EmulatorToken());
    Frame f;
    if (!Call(kHello, w, f)) {
      // Call has already reported a time-out, so only other failures are blamed on the protocol.
      if (!socket_.TimedOut())
        std::fprintf(stderr, "secdisk-emu: %s does not speak the emulator protocol\n", address.c_str());
      return false;
    }
    Reader r(f.body);
    const uint16_t version = r.U16();
    const std::string text = r.Text(1024);
    // A reply with version 0 and a readable text is a refusal, and the text (at most 1024 bytes)
    // gives the reason.
    if (version == 0 && r.Ok()) {
      std::fprintf(stderr, "secdisk-emu: the daemon refused the connection: %s\n", text.c_str());
      return false;
    }
    return true;
  }
  bool Call(uint8_t type, const Writer& w, Frame& reply) {
    // Each call takes a new id, starting at 1, so its reply can be told apart.
    const auto frame = EncodeFrame(type, ++id_, w.Data());
    if (socket_.SendAll(frame.data(), frame.size())) {
      // Frames that are not this call's reply (another type or id) are skipped until the reply
      // comes or a read fails or times out.
      while (socket_.ReadFrame(reply)) {
        if (reply.type == (type | kReplyBit) && reply.id == id_) return true;
      }
    }
    if (socket_.TimedOut()) {
      std::fprintf(stderr, "secdisk-emu: the emulator at %s did not answer within %lld ms\n", address_.c_str(),
                   static_cast<long long>(timeout_.count()));
    }
    return false;
  }
  std::optional<json> Control(const json& request) {
    Writer w;
    w.Text(request.dump());
    Frame f;
    if (!Call(kControl, w, f)) return std::nullopt;
    Reader r(f.body);
    // With exceptions off, text that is not JSON gives a discarded value, which Print reports as
    // no answer.
    return json::parse(r.Text(kMaxFrame), nullptr, false);
  }
  // Prints trace lines as they come, until the daemon goes away.
  void Follow() {
    Writer w;
    w.U8(kTraceLines);
    Frame f;
    if (!Call(kSubscribe, w, f)) return;
    socket_.SetReceiveTimeout(0);  // lines come when they come
    while (socket_.ReadFrame(f)) {
      // Only trace-line frames are printed; any other frame is passed over.
      if (f.type != kTraceLine) continue;
      Reader r(f.body);
      std::printf("%s\n", r.Text(kMaxFrame).c_str());
      std::fflush(stdout);
    }
  }

 private:
  Socket socket_;
  std::string address_;
  std::chrono::milliseconds timeout_{};
  // Counter for the request ids used to match replies in Call.
  uint32_t id_ = 0;
};

// A value of `set`: true, false or a whole number (decimal, 0x hexadecimal, a minus sign allowed so
// that the daemon can name it as out of range); anything else is refused here.
bool SetValue(const std::string& text, json& value) {
  // Only the exact lower-case words count as booleans.
  if (text == "true" || text == "false") {
    value = text == "true";
    return true;
  }
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // The first character must be a digit, so stoull never sees leading spaces, a plus sign or a
  // second minus.
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return false;
  try {
    size_t used = 0;
    // Base 0 takes the prefix into account: "0x1F" is 31, and a leading 0 makes the number octal,
    // so "010" is 8.
    const unsigned long long magnitude = std::stoull(digits, &used, 0);
    // Trailing characters are refused, e.g. "12abc" uses 2 of 5 characters.
    if (used != digits.size()) return false;
    if (!negative) {
      value = magnitude;
    } else if (magnitude <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      value = -static_cast<long long>(magnitude);
    } else {
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;  // beyond 64 bits
  }
}

int Print(const std::optional<json>& answer) {
  if (!answer || answer->is_discarded()) {
    std::fprintf(stderr, "secdisk-emu: no answer from the daemon\n");
    return 1;
  }
  // An answer without "ok" counts as a failure; without "error", it is reported as "failed".
  if (!answer->value("ok", false)) {
    std::fprintf(stderr, "secdisk-emu: %s\n", answer->value("error", std::string("failed")).c_str());
    return 1;
  }
  // A good answer is printed as JSON with two-space indents and gives exit code 0.
  std::printf("%s\n", answer->dump(2).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The emulated secure disk: daemon and control client"};
  // Exactly one of serve and ctl must be given.
  app.require_subcommand(1);

  ServeOptions serve;
  CLI::App* serveCmd = app.add_subcommand("serve", "Run the emulator daemon");
  serveCmd->add_option("--state", serve.state, "State folder (bridge, module and unit images)")->required();
  serveCmd->add_option("--listen", serve.listen, "unix:PATH or tcp:127.0.0.1:PORT (default: unix:STATE/secdisk-emu.sock)");
  serveCmd->add_option("--disks", serve.disks, "Disks to have (new ones are factory-new)")->check(CLI::Range(1, 8));
  serveCmd->add_option("--reenumerate-ms", serve.reenumerateMs, "Re-enumeration gap of new disks");
  serveCmd->add_flag("--rotate-letters", serve.rotateLetters, "Give each appearance the next letter");
  serveCmd->add_flag("--fixed-identity", serve.fixedIdentity,
                     "New disks get the fixed serial and device id of their number (default: random ones)");
  serveCmd->add_option("--usbip", serve.usbip, "Also export the disks over USB/IP on tcp:127.0.0.1:PORT (disk N is bus id 1-N)");
  serveCmd->add_option("--max-clients", serve.limits.maxClients, "Connections served at once; more are refused")
      ->check(CLI::Range(1, 1024));
  // The duration limits are read as plain millisecond integers, starting from the ServerLimits
  // defaults, and copied back into `serve.limits` by the callback after parsing.
  uint32_t idleMs = static_cast<uint32_t>(serve.limits.idleTimeout.count());
  uint32_t frameMs = static_cast<uint32_t>(serve.limits.frameTimeout.count());
  serveCmd->add_option("--idle-timeout-ms", idleMs, "Close a connection that holds nothing and sends nothing this long")
      ->check(CLI::Range(1u, 24u * 3600 * 1000));
  serveCmd->add_option("--frame-timeout-ms", frameMs, "Close a connection whose started frame is not whole this soon")
      ->check(CLI::Range(1u, 3600u * 1000));
  serveCmd->callback([&] {
    serve.limits.idleTimeout = std::chrono::milliseconds(idleMs);
    serve.limits.frameTimeout = std::chrono::milliseconds(frameMs);
  });

  std::string connect;
  uint32_t disk = 1;
  CLI::App* ctl = app.add_subcommand("ctl", "Send a control command to a running daemon");
  ctl->add_option("--connect", connect, "Daemon address (default: ZARNET_EMULATOR)");
  // The client allows disks 1 to 1000; the daemon itself only refuses 0 and numbers it does not
  // know.
  ctl->add_option("--disk", disk, "Disk number")->check(CLI::Range(1, 1000));
  ctl->require_subcommand(1);
  json request;
  bool follow = false;

  // Each command's callback replaces `request` as a whole; "disk" is added to it after parsing.
  ctl->add_subcommand("status", "Disks, units, module and faults as JSON")->callback([&] { request = {{"cmd", "status"}}; });
  ctl->add_subcommand("plug", "Plug the disk in")->callback([&] { request = {{"cmd", "plug"}}; });
  ctl->add_subcommand("unplug", "Pull the disk out")->callback([&] { request = {{"cmd", "unplug"}}; });
  ctl->add_subcommand("add-disk", "Add a factory-new disk and plug it in")->callback([&] { request = {{"cmd", "add-disk"}}; });

  std::string fingerAction;
  uint32_t slot = 0;
  CLI::App* finger = ctl->add_subcommand("finger", "Script the next touch on the sensor");
  finger->add_option("action", fingerAction, "enroll-ok | enroll-fail | match | no-match | clear")->required();
  finger->add_option("slot", slot, "Slot for match (1-8)");
  // The slot is always sent, as 0 when it is not given. The daemon reads it only for match, where
  // 0 is refused.
  finger->callback([&] { request = {{"cmd", "finger"}, {"action", fingerAction}, {"slot", slot}}; });

  uint32_t traceLines = 50;
  CLI::App* trace = ctl->add_subcommand("trace", "Recent wire-trace lines");
  trace->add_option("--lines", traceLines, "How many (0: all kept)");
  trace->add_flag("--follow", follow, "Then print new lines as they come");
  trace->callback([&] { request = {{"cmd", "trace"}, {"lines", traceLines}}; });

  std::string key, value;
  CLI::App* set = ctl->add_subcommand("set", "Change a setting of the disk");
  set->add_option("key", key, "reenumerate_ms, firmware_version, firmware_status, device_id, payload_encryption, "
                               "transparent_read_encrypted, dek_needs_status_token, data_areas")->required();
  set->add_option("value", value, "Number (0x.. allowed) or true/false")->required();
  // The value is sent as a JSON number or boolean, never as text. A ValidationError here makes the
  // parse fail with that message.
  set->callback([&] {
    json v;
    if (!SetValue(value, v)) throw CLI::ValidationError("value", "'" + value + "' is neither a whole number nor true/false");
    request = {{"cmd", "set"}, {"key", key}, {"value", v}};
  });

  CLI::App* fault = ctl->add_subcommand("fault", "Inject faults");
  fault->require_subcommand(1);
  std::string faultType, faultCommand = "*";
  uint32_t times = 1, after = 0, faultId = 0;
  double rate = 1.0;
  CLI::App* add = fault->add_subcommand("add", "Add a fault rule");
  add->add_option("type", faultType,
                  "transfer-fail | check-condition | no-signature | bad-crc | unplug | module-silent | "
                  "module-slow | module-refuse")
      ->required();
  add->add_option("--command", faultCommand, "Command name (default: every command)");
  add->add_option("--times", times, "How often it fires (0: until removed)");
  add->add_option("--rate", rate, "Chance per matching command (0-1]");
  add->add_option("--after", after, "Matching commands that pass first");
  add->callback([&] {
    // --after is sent as the daemon's "skip" field.
    request = {{"cmd", "fault"}, {"action", "add"}, {"type", faultType}, {"command", faultCommand},
               {"times", times}, {"rate", rate}, {"skip", after}};
  });
  fault->add_subcommand("list", "List the rules")->callback([&] { request = {{"cmd", "fault"}, {"action", "list"}}; });
  fault->add_subcommand("clear", "Remove every rule and module fault")->callback([&] {
    request = {{"cmd", "fault"}, {"action", "clear"}};
  });
  CLI::App* remove = fault->add_subcommand("remove", "Remove one rule");
  remove->add_option("id", faultId, "Rule id")->required();
  remove->callback([&] { request = {{"cmd", "fault"}, {"action", "remove"}, {"id", faultId}}; });
  CLI::App* module = fault->add_subcommand("module", "Faults of the fingerprint module");
  std::optional<std::string> silent, neverReady, badCrc;
  std::optional<uint32_t> slowPolls, slowMs, notReady;
  const auto onOff = CLI::IsMember({"on", "off"});
  module->add_option("--silent", silent, "on | off: the module never answers")->check(onOff);
  module->add_option("--slow", slowPolls, "Each answer is withheld for this many reads");
  module->add_option("--slow-ms", slowMs, "... and for this long");
  module->add_option("--not-ready", notReady, "The next N readiness probes say not ready");
  module->add_option("--never-ready", neverReady, "on | off")->check(onOff);
  module->add_option("--bad-crc", badCrc, "once | always | completion (the next enrolment's last answer) | off")
      ->check(CLI::IsMember({"once", "always", "completion", "off"}));
  // Only the options that were given go into the request, so the daemon changes only those module
  // faults and keeps the rest.
  module->callback([&] {
    request = {{"cmd", "fault"}, {"action", "module"}};
    if (silent) request["silent"] = *silent == "on";
    if (neverReady) request["never_ready"] = *neverReady == "on";
    if (badCrc) request["bad_crc"] = *badCrc;
    if (slowPolls) request["slow_polls"] = *slowPolls;
    if (slowMs) request["slow_ms"] = *slowMs;
    if (notReady) request["not_ready"] = *notReady;
  });

  // On a parse error or --help, CLI11_PARSE returns from main.
  CLI11_PARSE(app, argc, argv);
  if (serveCmd->parsed()) return Serve(serve);

  // "disk" goes into every ctl request, including status, trace and add-disk, which still check
  // it.
  request["disk"] = disk;
  // --connect wins over ZARNET_EMULATOR. Usage problems exit with 2, failures to reach or use the
  // daemon with 1.
  if (connect.empty()) {
    const char* fromEnvironment = std::getenv("ZARNET_EMULATOR");
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') {
      std::fprintf(stderr, "secdisk-emu: name the daemon with --connect ADDRESS or ZARNET_EMULATOR\n");
      return 2;
    }
    connect = fromEnvironment;
  }
  std::chrono::milliseconds timeout = plat::kEmulatorReplyTimeout;
  // ZARNET_EMULATOR_TIMEOUT overrides the default reply time-out, and a value that cannot be
  // parsed stops the client before it connects.
  if (const char* text = std::getenv("ZARNET_EMULATOR_TIMEOUT"); text != nullptr) {
    if (!plat::ParseEmulatorTimeout(text, timeout)) {
      std::fprintf(stderr, "secdisk-emu: ZARNET_EMULATOR_TIMEOUT=%s is no time-out; give seconds such as 15 or 0.5\n",
                   text);
      return 2;
    }
  }
  ControlClient client;
  if (!client.Connect(connect, timeout)) return 1;
  const auto answer = client.Control(request);
  // A good trace answer is printed as bare lines rather than JSON, then --follow streams new ones.
  // A failed trace falls through to Print like any other command.
  if (trace->parsed() && answer && !answer->is_discarded() && answer->value("ok", false)) {
    for (const auto& line : answer->at("lines")) std::printf("%s\n", line.get<std::string>().c_str());
    std::fflush(stdout);
    if (follow) client.Follow();
    return 0;
  }
  return Print(answer);
}
