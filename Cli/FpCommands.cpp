// zarnetctl fp: list, rename, delete and enrol fingerprints on the disk's module.
#include "FpCommands.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "AES/SecureClear.h"
#include "FP_Qiv_APP_API.h"
#include "Func/MyFunc.h"

namespace zarnetctl {
namespace {

using json = nlohmann::json;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWrongPin = 3;
constexpr int kExitCancelled = 130;
constexpr int kCrcFailuresAllowed = 10;

// Ends a command with an exit code and a message for standard error.
struct Stop {
  int exitCode;
  std::string message;
};

[[noreturn]] void Fail(const std::string& what, unsigned code) {
  throw Stop{kExitFailed, what + ": " + MyErrCodeToUtf8(code) + " (error " + std::to_string(code) + ")"};
}

// A text that held a secret: cleared when it goes.
class Secret {
 public:
  Secret() { text_.reserve(128); }
  ~Secret() { SecureClear(text_.data(), text_.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string& text() { return text_; }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(text_.data()); }
  unsigned size() const { return static_cast<unsigned>(text_.size()); }

 private:
  std::string text_;
};

// ---- Ctrl-C ----

std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

// The terminal whose echo is off while the PIN is typed, to be restored if Ctrl-C ends the program.
int g_ttyFd = -1;
struct termios g_ttySaved;

extern "C" void OnInterruptDuringPin(int) {
  if (g_ttyFd >= 0) {
    tcsetattr(g_ttyFd, TCSANOW, &g_ttySaved);
    const ssize_t written = write(g_ttyFd, "\n", 1);
    (void)written;
  }
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
}

extern "C" void OnInterruptDuringEnrolment(int) { FpCommands::RequestCancel(); }

// Routes SIGINT to a handler for as long as it lives.
class InterruptScope {
 public:
  explicit InterruptScope(void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction previous_{};
};

// Reads the PIN from the controlling terminal with the echo off.
void ReadPinFromTerminal(Secret& pin) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool own = fd >= 0;
  if (!own && isatty(STDIN_FILENO) != 0) fd = STDIN_FILENO;
  if (fd < 0) throw Stop{kExitUsage, "no terminal to read the PIN from; use --password-stdin"};
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own) close(fd);
    }
  } closer{fd, own};

  static const char kPrompt[] = "Module PIN: ";
  if (write(fd, kPrompt, sizeof kPrompt - 1) < 0) throw Stop{kExitFailed, "cannot prompt for the PIN"};
  struct termios quiet;
  const bool terminal = tcgetattr(fd, &g_ttySaved) == 0;
  std::optional<InterruptScope> interrupt;
  if (terminal) {
    g_ttyFd = fd;
    interrupt.emplace(OnInterruptDuringPin);
    quiet = g_ttySaved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r') pin.text().push_back(c);
  SecureClear(&c, 1);
  if (terminal) {
    tcsetattr(fd, TCSAFLUSH, &g_ttySaved);
    g_ttyFd = -1;
  }
  const ssize_t written = write(fd, "\n", 1);
  (void)written;
}

// ---- Arguments ----

unsigned char CheckSlot(int slot) {
  if (slot < 1 || slot > static_cast<int>(kFpSlots)) throw Stop{kExitUsage, "a slot is a number from 1 to 8"};
  return static_cast<unsigned char>(slot);
}

// The module keeps names of up to 28 single-byte characters; the programs allow letters, digits,
// space, '-' and '_'.
void CheckName(const std::string& name) {
  if (name.empty()) throw Stop{kExitUsage, "the name cannot be empty"};
  if (name.size() > kFpNameBytes) throw Stop{kExitUsage, "the name cannot exceed 28 characters"};
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != ' ' && c != '-' && c != '_')
      throw Stop{kExitUsage, "a name takes the characters A-Z, a-z, 0-9, space, '-' and '_'"};
  }
}

// The module handed to the host for the life of the object, and given back after.
class Channel {
 public:
  explicit Channel(char letter) : letter_(letter) {
    int attempts = 0;
    const unsigned r = SoftWareStateCMD(letter, 1, &attempts);
    if (r != 0) Fail("the fingerprint module did not get ready", r);
    if (attempts >= 10) Fail("the fingerprint module did not get ready", kErrFpNotReady);
  }
  ~Channel() { SoftWareStateCMD(letter_, 0, nullptr); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

 private:
  char letter_;
};

}  // namespace

struct FpCommands::Impl {
  Impl(DiskFinder finder, std::istream& i, std::ostream& o, std::ostream& e)
      : findDisks(std::move(finder)), in(i), out(o), err(e) {}

  DiskFinder findDisks;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;

  CLI::App* fp = nullptr;
  CLI::App* list = nullptr;
  CLI::App* rename = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* enroll = nullptr;
  std::string device;
  bool passwordStdin = false;
  bool asJson = false;
  int slot = 0;
  std::string name;
  std::optional<std::string> enrollName;
  int timeoutSeconds = 60;
  char letter = 0;

  void AddTo(CLI::App& app) {
    fp = app.add_subcommand("fp", "fingerprints on the disk's module: list, rename, delete, enroll");
    fp->require_subcommand(1);
    fp->add_option("--device", device, "drive letter of the disk (default: the first secure disk)");
    fp->add_flag("--password-stdin", passwordStdin, "read the module PIN from one line of standard input");
    list = fp->add_subcommand("list", "the eight slots and their names");
    list->add_flag("--json", asJson, "print JSON");
    rename = fp->add_subcommand("rename", "rename the fingerprint in a slot");
    rename->add_option("SLOT", slot, "slot 1-8")->required();
    rename->add_option("NAME", name, "up to 28 of A-Z a-z 0-9 space - _")->required();
    remove = fp->add_subcommand("delete", "delete the fingerprint in a slot");
    remove->add_option("SLOT", slot, "slot 1-8")->required();
    enroll = fp->add_subcommand("enroll", "record a new fingerprint (Ctrl-C cancels)");
    enroll->add_option("--name", enrollName, "name for the new fingerprint");
    enroll->add_option("--timeout", timeoutSeconds, "give up after this many seconds without a finger (0: never)")
        ->check(CLI::NonNegativeNumber);
    for (CLI::App* sub : {list, rename, remove, enroll}) sub->fallthrough();
  }

  char ResolveDevice() const {
    if (!device.empty()) {
      if (device.size() != 1 || std::isalpha(static_cast<unsigned char>(device[0])) == 0)
        throw Stop{kExitUsage, "--device takes a drive letter"};
      return static_cast<char>(std::toupper(static_cast<unsigned char>(device[0])));
    }
    const std::vector<char> disks = findDisks ? findDisks() : std::vector<char>{};
    if (disks.empty()) throw Stop{kExitUsage, "no secure disk found; name one with --device"};
    return disks.front();
  }

  void VerifyPin() {
    Secret pin;
    if (passwordStdin) {
      std::getline(in, pin.text());
      if (!pin.text().empty() && pin.text().back() == '\r') pin.text().pop_back();
    } else {
      ReadPinFromTerminal(pin);
    }
    if (pin.text().empty() || pin.size() > kFpPinBytes) throw Stop{kExitUsage, "the PIN must be 1 to 17 bytes"};
    ResponsePacket rp{};
    const unsigned r = Verify_Pin(letter, pin.bytes(), pin.size(), &rp);
    if (r != 0) Fail("verifying the PIN", r);
    if (rp.CMDExecuteStatus == 0) return;
    std::string message = "wrong PIN";
    int count = 0;
    if (GetFPErrorCount(letter, &count, &rp) == 0) message += " (" + std::to_string(count) + " wrong entries)";
    throw Stop{kExitWrongPin, message};
  }

  std::array<FingerprintSlot, kFpSlots> ReadSlots() {
    ResponsePacket rp{};
    const unsigned r = Get_Fingerprint_List(letter, &rp);
    if (r != 0) Fail("reading the fingerprint list", r);
    return ReadFingerprintList(rp);
  }

  int List() {
    const auto slots = ReadSlots();
    if (asJson) {
      json list = json::array();
      for (const FingerprintSlot& s : slots)
        list.push_back({{"slot", s.number}, {"occupied", s.occupied}, {"name", s.occupied ? json(s.name) : json()}});
      out << json{{"device", std::string(1, letter)}, {"slots", list}}.dump(2) << "\n";
      return 0;
    }
    out << "SLOT  STATE  NAME\n";
    for (const FingerprintSlot& s : slots)
      out << int{s.number} << "     " << (s.occupied ? "used   " : "free   ") << s.name << "\n";
    return 0;
  }

  // Renames a slot, once more if the answer fails its CRC; the module's status.
  int RenameSlot(unsigned char number, const std::string& newName) {
    ResponsePacket rp{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(newName.data());
    unsigned r = Rename_Fingerprint(letter, number, bytes, static_cast<unsigned>(newName.size()), &rp);
    if (r == kErrCheckFailed) r = Rename_Fingerprint(letter, number, bytes, static_cast<unsigned>(newName.size()), &rp);
    if (r != 0) Fail("renaming slot " + std::to_string(number), r);
    return rp.CMDExecuteStatus;
  }

  static void Refused(const std::string& what, int status) {
    if (status == 1) throw Stop{kExitFailed, what + ": the module refused (not authorised)"};
    throw Stop{kExitFailed, what + ": the module refused (status " + std::to_string(status) + ")"};
  }

  int Rename() {
    const unsigned char number = CheckSlot(slot);
    if (!ReadSlots()[number - 1].occupied) throw Stop{kExitFailed, "slot " + std::to_string(slot) + " is free"};
    if (const int status = RenameSlot(number, name); status != 0) Refused("renaming slot " + std::to_string(slot), status);
    out << "Slot " << slot << " renamed to \"" << name << "\".\n";
    return 0;
  }

  int Delete() {
    const unsigned char number = CheckSlot(slot);
    if (!ReadSlots()[number - 1].occupied) throw Stop{kExitFailed, "slot " + std::to_string(slot) + " is free"};
    ResponsePacket rp{};
    const unsigned r = Delete_Fingerprint(letter, number, &rp);
    if (r != 0) Fail("deleting slot " + std::to_string(slot), r);
    if (rp.CMDExecuteStatus != 0) Refused("deleting slot " + std::to_string(slot), rp.CMDExecuteStatus);
    out << "Slot " << slot << " deleted.\n";
    return 0;
  }

  // Abandons the enrolment on the module (a second try when the answer fails its CRC).
  void CancelOnModule() {
    ResponsePacket rp{};
    if (FP_Cancel(letter, &rp) == kErrCheckFailed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      FP_Cancel(letter, &rp);
    }
  }

  void Progress(int percent) {
    constexpr int kWidth = 30;
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * kWidth / 100;
    err << "\r[" << std::string(static_cast<size_t>(filled), '#') << std::string(static_cast<size_t>(kWidth - filled), '.')
        << "] " << percent << "%" << std::flush;
  }

  int Enroll() {
    const auto slots = ReadSlots();
    if (std::all_of(slots.begin(), slots.end(), [](const FingerprintSlot& s) { return s.occupied; }))
      throw Stop{kExitFailed, "all eight slots hold a fingerprint; delete one first"};

    g_cancel = false;
    const InterruptScope interrupt(OnInterruptDuringEnrolment);
    const unsigned started = Enroll_Fingerprint_Req(letter);
    if (started != 0) Fail("starting the enrolment", started);
    err << "Touch the sensor until the bar is full (Ctrl-C cancels).\n";
    Progress(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int crcFailures = 0;
    int newSlot = 0;
    while (newSlot == 0) {
      ResponsePacket rp{};
      const unsigned r = Enroll_Fingerprint_Res(letter, &rp);
      if (g_cancel) {
        CancelOnModule();
        err << "\n";
        throw Stop{kExitCancelled, "enrolment cancelled"};
      }
      if (r == kErrTimeout) {
        if (timeoutSeconds != 0 && std::chrono::steady_clock::now() > deadline) {
          CancelOnModule();
          err << "\n";
          throw Stop{kExitFailed, "no finger on the sensor for " + std::to_string(timeoutSeconds) + " s"};
        }
        continue;
      }
      if (r == kErrCheckFailed && ++crcFailures < kCrcFailuresAllowed) continue;
      if (r != 0) {
        err << "\n";
        Fail("reading the enrolment", r);
      }
      if (rp.CMD != 0x05) continue;
      if (rp.CMDExecuteStatus == 0) {
        newSlot = rp.Data[0];
        Progress(100);
      } else if (rp.CMDExecuteStatus == 2 || rp.CMDExecuteStatus == 3) {  // progress; a rejected sample
        Progress(rp.Data[0]);
      } else {
        CancelOnModule();
        err << "\n";
        Refused("enrolling", rp.CMDExecuteStatus);
      }
    }
    err << "\n";
    if (newSlot < 1 || newSlot > static_cast<int>(kFpSlots))
      throw Stop{kExitFailed, "the module reported slot " + std::to_string(newSlot)};
    if (enrollName) {
      if (const int status = RenameSlot(static_cast<unsigned char>(newSlot), *enrollName); status != 0)
        Refused("naming slot " + std::to_string(newSlot), status);
      out << "Enrolled into slot " << newSlot << " as \"" << *enrollName << "\".\n";
    } else {
      out << "Enrolled into slot " << newSlot << ".\n";
    }
    return 0;
  }

  int Dispatch() {
    letter = ResolveDevice();
    if (rename->parsed()) {
      CheckSlot(slot);
      CheckName(name);
    }
    if (remove->parsed()) CheckSlot(slot);
    if (enroll->parsed() && enrollName) CheckName(*enrollName);
    const Channel channel(letter);
    VerifyPin();
    if (list->parsed()) return List();
    if (rename->parsed()) return Rename();
    if (remove->parsed()) return Delete();
    return Enroll();
  }
};

FpCommands::FpCommands(CLI::App& app, DiskFinder findDisks) : FpCommands(app, std::move(findDisks), std::cin, std::cout, std::cerr) {}

FpCommands::FpCommands(CLI::App& app, DiskFinder findDisks, std::istream& in, std::ostream& out, std::ostream& err)
    : impl_(std::make_unique<Impl>(std::move(findDisks), in, out, err)) {
  impl_->AddTo(app);
}

FpCommands::~FpCommands() = default;

bool FpCommands::Parsed() const { return impl_->fp->parsed(); }

int FpCommands::Run() {
  try {
    return impl_->Dispatch();
  } catch (const Stop& stop) {
    impl_->err << "zarnetctl: " << stop.message << "\n";
    return stop.exitCode;
  }
}

void FpCommands::RequestCancel() { g_cancel = true; }

}  // namespace zarnetctl
