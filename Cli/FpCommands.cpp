// zarnetctl fp: list, rename, delete and enrol fingerprints on the disk's module.
#include "FpCommands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "AES/SecureClear.h"
#include "Console.h"
#include "Errors.h"
#include "FP_Qiv_APP_API.h"
#include "Func/MyFunc.h"
#include "Output.h"
#include "Platform.h"
#include "ProgressBar.h"
#include "Terminal/Terminal.h"
#include "Text.h"

namespace zarnetctl {
namespace {

using json = nlohmann::json;

constexpr int kCrcFailuresAllowed = 10;
// Verify_Pin's statuses.
constexpr int kPinStatusLocked = 2;
constexpr int kPinStatusWrong = 3;

// A text that held a secret: cleared when it goes.
class Secret {
 public:
  Secret() { text_.reserve(128); }
  ~Secret() { SecureClear(text_.data(), text_.capacity()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string& text() { return text_; }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(text_.data()); }
  unsigned size() const { return static_cast<unsigned>(text_.size()); }

 private:
  std::string text_;
};

unsigned char CheckSlot(int slot) {
  if (slot < 1 || slot > static_cast<int>(kFpSlots)) throw CliError(kExitUsage, "a slot is a number from 1 to 8");
  return static_cast<unsigned char>(slot);
}

// The module keeps names of up to 28 single-byte characters; the programs allow letters, digits,
// space, '-' and '_'.
void CheckName(const std::string& name) {
  if (name.empty()) throw CliError(kExitUsage, "the name cannot be empty");
  if (name.size() > kFpNameBytes) throw CliError(kExitUsage, "the name cannot exceed 28 characters");
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != ' ' && c != '-' && c != '_')
      throw CliError(kExitUsage, "a name takes the characters A-Z, a-z, 0-9, space, '-' and '_'");
  }
}

// The module handed to the host for the life of the object, and given back after.
class Channel {
 public:
  explicit Channel(char letter) : letter_(letter) {
    int attempts = 0;
    const unsigned r = SoftWareStateCMD(letter, 1, &attempts);
    if (r != 0) ThrowResult("the fingerprint module did not get ready", r);
    if (attempts >= 10) ThrowResult("the fingerprint module did not get ready", kErrFpNotReady);
  }
  ~Channel() { SoftWareStateCMD(letter_, 0, nullptr); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

 private:
  char letter_;
};

std::string Quoted(const FingerprintSlot& s) {
  return s.name.empty() ? std::string("(no name)") : "\"" + Utf8Text(s.name) + "\"";
}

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
  bool yes = false;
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
    remove = fp->add_subcommand("delete", "delete the fingerprint in a slot (asks first)");
    remove->add_option("SLOT", slot, "slot 1-8")->required();
    remove->add_flag("--yes,-y", yes, "do not ask before deleting");
    enroll = fp->add_subcommand("enroll", "record a new fingerprint (Ctrl-C cancels)");
    enroll->add_option("--name", enrollName, "name for the new fingerprint");
    enroll->add_option("--timeout", timeoutSeconds, "give up after this many seconds without a finger (0: never)")
        ->check(CLI::NonNegativeNumber);
    for (CLI::App* sub : {list, rename, remove, enroll}) sub->fallthrough();
  }

  void ReadPin(Secret& pin) {
    if (passwordStdin) {
      std::getline(in, pin.text());
      if (!pin.text().empty() && pin.text().back() == '\r') pin.text().pop_back();
    } else {
      ReadSecret("Module PIN: ", pin.text());
    }
    if (plat::term::Interrupted()) throw CliError(kExitInterrupted, "interrupted; nothing was changed");
    if (pin.text().empty() || pin.size() > kFpPinBytes) throw CliError(kExitUsage, "the PIN must be 1 to 17 bytes");
  }

  void VerifyPin(const Secret& pin) {
    ResponsePacket rp{};
    const unsigned r = Verify_Pin(letter, pin.bytes(), pin.size(), &rp);
    if (r != 0) ThrowResult("verifying the PIN", r);
    if (rp.CMDExecuteStatus == 0) return;
    if (rp.CMDExecuteStatus == kPinStatusLocked) {
      throw CliError(kExitLockedOut, "the module's PIN is locked after too many wrong entries; only a reset is left");
    }
    const int status = rp.CMDExecuteStatus;
    std::string message = "wrong PIN";
    int count = 0;
    if (GetFPErrorCount(letter, &count, &rp) == 0) message += " (" + std::to_string(count) + " wrong entries)";
    if (status != kPinStatusWrong) message += " (status " + std::to_string(status) + ")";
    throw CliError(kExitWrongPassword, message);
  }

  std::array<FingerprintSlot, kFpSlots> ReadSlots() {
    ResponsePacket rp{};
    const unsigned r = Get_Fingerprint_List(letter, &rp);
    if (r != 0) ThrowResult("reading the fingerprint list", r);
    return ReadFingerprintList(rp);
  }

  // What the module holds now, for the end of a command that did not finish: the slots are read
  // again, since a cancel or a failure can come after the module recorded a fingerprint.
  std::string Holdings() {
    try {
      std::string text;
      for (const FingerprintSlot& s : ReadSlots()) {
        if (s.occupied) text += (text.empty() ? "" : ", ") + std::string("slot ") + std::to_string(s.number) + " " + Quoted(s);
      }
      return text.empty() ? "the module holds no fingerprints" : "the module holds " + text;
    } catch (const CliError& e) {
      return std::string("the slots could not be read again: ") + e.what();
    }
  }

  int List() {
    const auto slots = ReadSlots();
    if (asJson) {
      json list = json::array();
      for (const FingerprintSlot& s : slots)
        list.push_back({{"slot", s.number}, {"occupied", s.occupied}, {"name", s.occupied ? json(Utf8Text(s.name)) : json()}});
      PrintJson({{"device", std::string(1, letter)}, {"slots", list}}, out);
      return kExitOk;
    }
    out << "SLOT  STATE  NAME\n";
    for (const FingerprintSlot& s : slots)
      out << int{s.number} << "     " << (s.occupied ? "used   " : "free   ") << Utf8Text(s.name) << "\n";
    return kExitOk;
  }

  // Renames a slot, once more if the answer fails its CRC; the module's status.
  int RenameSlot(unsigned char number, const std::string& newName) {
    ResponsePacket rp{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(newName.data());
    unsigned r = Rename_Fingerprint(letter, number, bytes, static_cast<unsigned>(newName.size()), &rp);
    if (r == kErrCheckFailed) r = Rename_Fingerprint(letter, number, bytes, static_cast<unsigned>(newName.size()), &rp);
    if (r != 0) ThrowResult("renaming slot " + std::to_string(number), r);
    return rp.CMDExecuteStatus;
  }

  static std::string Refusal(const std::string& what, int status) {
    if (status == 1) return what + ": the module refused (not authorised)";
    return what + ": the module refused (status " + std::to_string(status) + ")";
  }

  int Rename() {
    const unsigned char number = CheckSlot(slot);
    if (!ReadSlots()[number - 1].occupied) throw CliError(kExitFailed, "slot " + std::to_string(slot) + " is free");
    if (const int status = RenameSlot(number, name); status != 0)
      throw CliError(kExitFailed, Refusal("renaming slot " + std::to_string(slot), status));
    out << "Slot " << slot << " renamed to \"" << name << "\".\n";
    return kExitOk;
  }

  int Delete() {
    const unsigned char number = CheckSlot(slot);
    const FingerprintSlot target = ReadSlots()[number - 1];
    if (!target.occupied) throw CliError(kExitFailed, "slot " + std::to_string(slot) + " is free");
    Confirm("  the fingerprint in slot " + std::to_string(slot) + " " + Quoted(target) + " of the disk of " +
                std::string(1, letter) + ":",
            yes);
    ResponsePacket rp{};
    const unsigned r = Delete_Fingerprint(letter, number, &rp);
    if (r != 0) ThrowResult("deleting slot " + std::to_string(slot), r);
    if (rp.CMDExecuteStatus != 0)
      throw CliError(kExitFailed, Refusal("deleting slot " + std::to_string(slot), rp.CMDExecuteStatus));
    out << "Slot " << slot << " deleted.\n";
    return kExitOk;
  }

  // Abandons the enrolment on the module (a second try when the answer fails its CRC).
  void CancelOnModule() {
    ResponsePacket rp{};
    if (FP_Cancel(letter, &rp) == kErrCheckFailed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      FP_Cancel(letter, &rp);
    }
  }

  // Ends an enrolment that did not finish: the module is told, and the user learns what it holds.
  [[noreturn]] void Abandon(ProgressBar& bar, ExitCode code, const std::string& why, bool cancel = true) {
    if (cancel) CancelOnModule();
    bar.Finish();
    throw CliError(code, why + "; " + Holdings());
  }

  int Enroll() {
    const auto slots = ReadSlots();
    if (std::all_of(slots.begin(), slots.end(), [](const FingerprintSlot& s) { return s.occupied; }))
      throw CliError(kExitFailed, "all eight slots hold a fingerprint; delete one first");

    const unsigned started = Enroll_Fingerprint_Req(letter);
    if (started != 0) ThrowResult("starting the enrolment", started);
    err << "Touch the sensor until the bar is full (Ctrl-C cancels).\n";
    ProgressBar bar(err);
    bar.Draw(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int crcFailures = 0;
    int newSlot = 0;
    while (newSlot == 0) {
      ResponsePacket rp{};
      const unsigned r = Enroll_Fingerprint_Res(letter, &rp);
      if (plat::term::Interrupted()) Abandon(bar, kExitInterrupted, "enrolment cancelled");
      if (r == kErrTimeout) {
        if (timeoutSeconds != 0 && std::chrono::steady_clock::now() > deadline)
          Abandon(bar, kExitFailed, "no finger on the sensor for " + std::to_string(timeoutSeconds) + " s");
        continue;
      }
      if (r == kErrCheckFailed && ++crcFailures < kCrcFailuresAllowed) continue;
      if (r != 0) Abandon(bar, kExitFailed, "reading the enrolment: " + DescribeResult(r), false);
      if (rp.CMD != 0x05) continue;
      if (rp.CMDExecuteStatus == 0) {
        newSlot = rp.Data[0];
        bar.Draw(100);
      } else if (rp.CMDExecuteStatus == 2 || rp.CMDExecuteStatus == 3) {  // progress; a rejected sample
        bar.Draw(rp.Data[0]);
      } else {
        Abandon(bar, kExitFailed, Refusal("enrolling", rp.CMDExecuteStatus));
      }
    }
    bar.Finish();
    if (newSlot < 1 || newSlot > static_cast<int>(kFpSlots))
      throw CliError(kExitFailed, "the module reported slot " + std::to_string(newSlot) + "; " + Holdings());
    if (enrollName) {
      if (const int status = RenameSlot(static_cast<unsigned char>(newSlot), *enrollName); status != 0) {
        throw CliError(kExitFailed, Refusal("naming slot " + std::to_string(newSlot), status) +
                                        "; the fingerprint is recorded without a name (zarnetctl fp rename " +
                                        std::to_string(newSlot) + " NAME names it); " + Holdings());
      }
      out << "Enrolled into slot " << newSlot << " as \"" << *enrollName << "\".\n";
    } else {
      out << "Enrolled into slot " << newSlot << ".\n";
    }
    return kExitOk;
  }

  int Dispatch() {
    const plat::term::InterruptScope interrupts;
    letter = ResolveLetter(device, findDisks);
    if (rename->parsed()) {
      CheckSlot(slot);
      CheckName(name);
    }
    if (remove->parsed()) CheckSlot(slot);
    if (enroll->parsed() && enrollName) CheckName(*enrollName);
    PrepareDisk(plat::VolumePath(letter));
    Secret pin;
    ReadPin(pin);  // before the module is switched: a user who walks away leaves it with the bridge
    const Channel channel(letter);
    VerifyPin(pin);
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
  } catch (const CliError& e) {
    impl_->err << "zarnetctl: " << e.what() << "\n";
    return e.Code();
  }
}

void FpCommands::RequestCancel() { plat::term::RequestInterrupt(); }
void FpCommands::ClearCancel() { plat::term::ClearInterrupt(); }

}  // namespace zarnetctl
