// zarnetctl fp: list, rename, delete and enrol fingerprints on the disk's module.
#include "FpCommands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "Console.h"
#include "Core/Session.h"
#include "Device/DiskSearch.h"
#include "Errors.h"
#include "FP_Qiv_APP_API.h"
#include "Fingerprint/Enrollment.h"
#include "Fingerprint/SlotPage.h"
#include "Func/MyFunc.h"
#include "Output.h"
#include "Platform.h"
#include "ProgressBar.h"
#include "Terminal/Terminal.h"
#include "Text.h"
#include "Ui/UiPort.h"

namespace zarnetctl {
namespace {

using json = nlohmann::json;

// Verify_Pin's statuses.
constexpr int kPinStatusLocked = 2;
constexpr int kPinStatusWrong = 3;
// Wrong entries after which the module locks its PIN (judged only when the PIN's answer was lost).
constexpr int kPinEntriesAllowed = 10;

int CheckSlot(int slot) {
  // Rejects 0 and 9 with a usage error. The slot comes back unchanged, and callers subtract 1 to
  // get the page's index.
  if (slot < 1 || slot > static_cast<int>(kFpSlots)) throw CliError(kExitUsage, "a slot is a number from 1 to 8");
  return slot;
}

// The slot list, enrollment, delete and rename are the fingerprint page's (AppCore), run as the
// Windows program runs them; the command only words the outcome.
const appcore::ProgramPolicy& Policy() {
  // Built once on first use; the reference stays valid for the program's life, which the session
  // in Impl needs.
  static const appcore::ProgramPolicy policy = appcore::WindowsProgramPolicy();
  return policy;
}

// A name zarnetctl gives must be one both programs take: each program's name rules apply.
void CheckName(const std::string& name) {
  const appcore::ProgramPolicy windows = appcore::WindowsProgramPolicy();
  const appcore::ProgramPolicy gtk = appcore::GtkProgramPolicy();
  // The Windows rules are checked first and the GTK rules only if those accept, so the first
  // refusal found is the one reported.
  int refusal = appcore::CheckFingerprintName(name, windows);
  if (refusal == 0) refusal = appcore::CheckFingerprintName(name, gtk);
  // The name fields take at most this many characters (the GTK program's is the shorter).
  const size_t fieldChars = std::min(windows.nameFieldChars, gtk.nameFieldChars);
  const std::string limit = std::to_string(fieldChars);
  // The length uses name.size(), a byte count, so each byte of a multi-byte UTF-8 character counts
  // toward the shorter of the two field limits.
  if (refusal == 0 && name.size() > fieldChars) refusal = appcore::kTextNameTooLong;
  switch (refusal) {
    case 0: return;
    case appcore::kTextNameEmpty: throw CliError(kExitUsage, "the name is empty; give the fingerprint a name");
    case appcore::kTextNameTooLong:
      throw CliError(kExitUsage, "the name is longer than " + limit + " characters; choose a shorter one");
    // Any refusal row other than empty or too long is worded as a character-rule refusal.
    default:
      throw CliError(kExitUsage, "a name takes the characters A-Z, a-z, 0-9, space, '-' and '_', and not only "
                                 "spaces; choose another");
  }
}

// The flows' messages have no place on a terminal: the command says what happened in its own
// words, from the outcome the flow returns. The flows ask no question here.
class QuietPort final : public appcore::UiPort {
 public:
  appcore::Answer Show(const appcore::Message& message) override {
    // Plain notes are answered OK and anything else Cancel, so a question the flows were not
    // expected to ask is declined rather than accepted.
    return message.buttons == appcore::Buttons::kOk ? appcore::Answer::kOk : appcore::Answer::kCancel;
  }
  void SetStatus(int) override {}
  void Progress(int) override {}
  // Runs the task at once on the calling thread instead of queueing it.
  void Post(std::function<void()> task) override { task(); }
};

std::string Quoted(const appcore::SlotList& slots, int index) {
  const std::string name = slots.Name(index);
  // A slot with an empty name is shown as (no name); any other name is quoted, for example "left".
  return name.empty() ? std::string("(no name)") : "\"" + Utf8Text(name) + "\"";
}

}  // namespace

// Holds the parsed option values, which CLI11 writes into through the references registered in
// AddTo. Impl lives on the heap behind impl_, so those addresses stay valid after the constructor
// returns.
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
  nlohmann::json result = nlohmann::json::object();
  bool yes = false;
  int slot = 0;
  std::string name;
  std::optional<std::string> enrollName;
  int timeoutSeconds = 60;
  char letter = 0;
  QuietPort port;
  // Declared after port, so port is built first and the session's reference to it is valid from
  // the start.
  appcore::AppSession session{port, Policy()};

  void AddTo(CLI::App& app) {
    fp = app.add_subcommand("fp", "fingerprints on the disk's module: list, rename, delete, enroll");
    // Exactly one of list, rename, delete and enroll must be given.
    fp->require_subcommand(1);
    fp->add_option("--device", device, "drive letter of the disk (default: the first secure disk)");
    fp->add_flag("--password-stdin", passwordStdin, "read the administrator password from one line of standard input");
    list = fp->add_subcommand("list", "the eight slots and their names");
    rename = fp->add_subcommand("rename", "rename the fingerprint in a slot");
    rename->add_option("SLOT", slot, "slot 1-8")->required();
    rename->add_option("NAME", name, "up to 16 of A-Z a-z 0-9 space - _, not only spaces")->required();
    remove = fp->add_subcommand("delete", "delete the fingerprint in a slot (asks first)");
    remove->add_option("SLOT", slot, "slot 1-8")->required();
    remove->add_flag("--yes,-y", yes, "do not ask before deleting");
    enroll = fp->add_subcommand("enroll", "record a new fingerprint (Ctrl-C cancels)");
    enroll->add_option("--name", enrollName, "name for the new fingerprint");
    enroll->add_option("--timeout", timeoutSeconds, "give up after this many seconds without a finger (0: never)")
        ->check(CLI::NonNegativeNumber);
    for (CLI::App* sub : {list, rename, remove, enroll}) {
      sub->add_flag("--json", asJson, "print JSON (a result line)");
      // fallthrough lets an option the subcommand does not know, such as --device or
      // --password-stdin, be matched by fp.
      sub->fallthrough();
    }
  }

  void ReadPin(Secret& pin) {
    if (passwordStdin) {
      // With --password-stdin the PIN is one line of the stream passed in, never an argument.
      pin.ReadLine(in);
    } else {
      ReadSecret("Administrator password: ", pin);
    }
    // Checked right after the read, so Ctrl-C at the prompt ends the command before the module is
    // touched.
    if (plat::term::Interrupted()) throw CliError(kExitInterrupted, "interrupted; nothing was changed");
    // Rejects an empty PIN and one longer than kFpPinBytes bytes, before anything is sent.
    if (pin.text().empty() || pin.size() > kFpPinBytes)
      throw CliError(kExitUsage, "the administrator password has 1 to " + std::to_string(kFpPinBytes) + " bytes; type it again");
  }

  // A Verify_Pin answer that failed its CRC: the module has acted on the PIN all the same, so it
  // is not sent again (a wrong one would count twice); the module's permission state tells.
  bool PinAcceptedDespiteCrc() {
    ResponsePacket rp{};
    // The state query is tried once more only if its own answer failed the check; any other
    // failure throws.
    unsigned r = Get_Permission_State(letter, &rp);
    if (r == kErrCheckFailed) r = Get_Permission_State(letter, &rp);
    if (r != 0) ThrowResult("verifying the administrator password", kErrCheckFailed);
    // A first data byte of 1 is taken to mean that the PIN was accepted.
    return rp.Data[0] == 1;
  }

  void VerifyPin(const Secret& pin) {
    ResponsePacket rp{};
    const unsigned r = Verify_Pin(letter, pin.bytes(), pin.size(), &rp);
    // Read even when the call failed; a lost answer overrides it below.
    int status = rp.CMDExecuteStatus;
    const bool answerLost = r == kErrCheckFailed;
    if (answerLost) {
      if (PinAcceptedDespiteCrc()) return;
      // The lost answer did not show acceptance, so it is judged as a wrong PIN.
      status = kPinStatusWrong;
    } else if (r != 0) {
      ThrowResult("verifying the administrator password", r);
    }
    if (status == 0) return;
    // -1 means the count could not be read; the message then leaves the count out.
    int count = -1;
    if (GetFPErrorCount(letter, &count, &rp) != 0) count = -1;
    // A lost answer gives no status, so the count decides: with the answer lost and 10 or more
    // wrong entries, the command reports lockout instead of a wrong password.
    if (status == kPinStatusLocked || (answerLost && count >= kPinEntriesAllowed)) {
      throw CliError(kExitLockedOut, "the fingerprint module is locked after too many wrong administrator passwords; "
                                     "only a factory reset (zarnetctl reset) makes the disk usable again");
    }
    std::string message = "wrong administrator password";
    if (count >= 0) message += " (" + std::to_string(count) + (count == 1 ? " wrong entry" : " wrong entries") + " so far)";
    // A status other than "wrong" is added to the message, so the module's own status number is
    // not lost.
    if (status != kPinStatusWrong) message += " (module status " + std::to_string(status) + ")";
    message += "; try again";
    throw CliError(kExitWrongPassword, message);
  }

  appcore::SlotList ReadSlots() {
    appcore::SlotList slots;
    // Any nonzero result from reading the list ends the command through ThrowResult.
    if (const unsigned r = appcore::ReadSlotList(letter, slots); r != 0) ThrowResult("reading the fingerprint list", r);
    return slots;
  }

  // What the module holds now, for the end of a command that did not finish: the slots are read
  // again, since a cancel or a failure can come after the module recorded a fingerprint.
  std::string Holdings() {
    // Catches its own read failure and turns it into text, so the error the command ends with
    // stays the main message.
    try {
      const appcore::SlotList slots = ReadSlots();
      std::string text;
      for (int i = 0; i < appcore::SlotList::kSlots; ++i) {
        // Only occupied slots are listed, for example "slot 1 \"left\", slot 3 (no name)".
        if (slots.Occupied(i)) text += (text.empty() ? "" : ", ") + std::string("slot ") + std::to_string(i + 1) + " " + Quoted(slots, i);
      }
      return text.empty() ? "the module holds no fingerprints" : "the module holds " + text;
    } catch (const CliError& e) {
      return std::string("the slots could not be read again: ") + e.what();
    }
  }

  int List() {
    const appcore::SlotList slots = ReadSlots();
    if (asJson) {
      json list = json::array();
      for (int i = 0; i < appcore::SlotList::kSlots; ++i) {
        const bool used = slots.Occupied(i);
        // In JSON a free slot's name is null, not an empty string.
        list.push_back({{"slot", i + 1}, {"occupied", used}, {"name", used ? json(Utf8Text(slots.Name(i))) : json()}});
      }
      result = {{"device", std::string(1, letter)}, {"slots", list}};
      return kExitOk;
    }
    out << "SLOT  STATE  NAME\n";
    for (int i = 0; i < appcore::SlotList::kSlots; ++i)
      out << i + 1 << "     " << (slots.Occupied(i) ? "used   " : "free   ") << Utf8Text(slots.Name(i)) << "\n";
    return kExitOk;
  }

  static std::string Refusal(const std::string& what, int status) {
    // Status 1 is worded as not authorised; any other status is given by its number.
    if (status == 1) return what + ": the module refused (not authorised)";
    return what + ": the module refused (status " + std::to_string(status) + ")";
  }

  // A change the module did not take: the failed exchange, or the module's status.
  [[noreturn]] static void Refused(const std::string& what, const appcore::SlotChange& change) {
    // Checked first: when the disk went away before the module answered, the outcome is unknown,
    // so the user is sent to list the slots.
    if (change.unsettled)
      throw CliError(kExitFailed, what + ": the disk went away before the module's answer; list the slots to see "
                                         "whether it was done");
    // A negative status means the exchange itself failed, so its error code is described;
    // otherwise the module's own status is reported.
    if (change.status < 0) ThrowResult(what, change.error);
    throw CliError(kExitFailed, Refusal(what, change.status));
  }

  // The slot (1-8) as the page's index, refused when it is free.
  int OccupiedIndex(const appcore::SlotList& slots) {
    // Slot 3 gives index 2. A free slot is refused here, before the session sends anything.
    const int index = CheckSlot(slot) - 1;
    if (!slots.Occupied(index)) throw CliError(kExitFailed, "slot " + std::to_string(slot) + " holds no fingerprint; zarnetctl fp list shows the slots");
    return index;
  }

  int Rename() {
    appcore::SlotList slots = ReadSlots();
    const int index = OccupiedIndex(slots);
    // Sent through the fingerprint page's routine with the session, as the Windows program does;
    // change.changed alone decides success.
    const appcore::SlotChange change = appcore::SendSlotName(session, slots, index, name);
    if (!change.changed) Refused("renaming slot " + std::to_string(slot), change);
    if (asJson) {
      result = {{"slot", slot}, {"name", Utf8Text(name)}};
    } else {
      out << "Slot " << slot << " renamed to \"" << name << "\".\n";
    }
    return kExitOk;
  }

  int Delete() {
    appcore::SlotList slots = ReadSlots();
    const int index = OccupiedIndex(slots);
    // Asks unless --yes, naming the slot, its current name and the disk's letter, before anything
    // is deleted.
    Confirm("  the fingerprint in slot " + std::to_string(slot) + " " + Quoted(slots, index) + " of the disk of " +
                std::string(1, letter) + ":",
            yes);
    const appcore::SlotChange change = appcore::DeleteSlot(session, slots, index);
    if (!change.changed) Refused("deleting slot " + std::to_string(slot), change);
    if (asJson) {
      result = {{"slot", slot}, {"deleted", true}};
    } else {
      out << "Slot " << slot << " deleted.\n";
    }
    return kExitOk;
  }

  int Enroll() {
    const appcore::SlotList slots = ReadSlots();
    // A full list is refused before the user is asked to touch the sensor.
    if (slots.Full()) throw CliError(kExitFailed, "all eight slots hold a fingerprint; delete one first");

    err << "Touch the sensor until the bar is full (Ctrl-C cancels).\n";
    ProgressBar bar(err);
    bar.Draw(0);
    appcore::EnrollOptions options;
    options.noReportLimit = std::chrono::seconds(timeoutSeconds);
    // The bar is drawn by the worker while this thread only waits.
    appcore::Enrollment enrollment(session, slots, [&bar](const appcore::EnrollState& s) {
      if (s.workerRunning && s.phase != appcore::EnrollPhase::kFailed && s.phase != appcore::EnrollPhase::kCancelled)
        bar.Draw(static_cast<unsigned>(std::max(s.percent, 0)));
    }, options);
    enrollment.Start();
    // Polls every 100 ms. Press may be called more than once while the interrupt flag stays set.
    while (!enrollment.WaitEnd(std::chrono::milliseconds(100))) {
      if (plat::term::Interrupted()) enrollment.Press({});  // cancelled after the current read
    }
    bar.Finish();
    const appcore::EnrollState end = enrollment.State();
    // A cancel can come after the module has stored a fingerprint, so the slots are read again and
    // reported.
    if (end.phase == appcore::EnrollPhase::kCancelled) throw CliError(kExitInterrupted, "enrolment cancelled; " + Holdings());
    if (end.phase != appcore::EnrollPhase::kCompleted) {
      if (end.error == kErrTimeout)
        throw CliError(kExitFailed, "no finger on the sensor for " + std::to_string(timeoutSeconds) + " s; " + Holdings());
      throw CliError(kExitFailed, "enrolling: " + DescribeResult(end.error) + "; " + Holdings());
    }
    // The name stays null unless naming succeeds, so a result line written after a naming failure
    // shows the slot without a name.
    result = {{"slot", end.slot}, {"name", nullptr}};
    if (enrollName) {
      const appcore::EnrollStep step = enrollment.Name(*enrollName);
      // leave false means the module did not take the name; the fingerprint itself is already
      // stored.
      if (!step.leave) {
        const std::string what = "naming slot " + std::to_string(end.slot);
        throw CliError(kExitFailed, (step.text == appcore::kTextUnauthorized ? Refusal(what, 1)
                                                                             : what + ": the module did not take the name") +
                                        "; the fingerprint is recorded without a name (zarnetctl fp rename " +
                                        std::to_string(end.slot) + " NAME names it); " + Holdings());
      }
      result["name"] = Utf8Text(*enrollName);
      if (!asJson) out << "Enrolled into slot " << end.slot << " as \"" << *enrollName << "\".\n";
    } else if (!asJson) {
      out << "Enrolled into slot " << end.slot << ".\n";
    }
    return kExitOk;
  }

  int Dispatch() {
    const plat::term::InterruptScope interrupts;
    // Order matters: arguments are checked before the disk is prepared, and the PIN is read before
    // the channel is opened, so a bad argument or an abandoned prompt never touches the module.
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
    const appcore::ModuleChannel channel(letter);
    // The channel lives until Dispatch returns, so the verification and the chosen subcommand both
    // run inside it.
    if (channel.Result() != 0) ThrowResult("opening the channel to the fingerprint module", channel.Result());
    session.SetLetter(letter);
    // The PIN is verified before any subcommand, so list also needs the administrator password.
    VerifyPin(pin);
    if (list->parsed()) return List();
    if (rename->parsed()) return Rename();
    if (remove->parsed()) return Delete();
    // Enroll is the only choice left, since fp requires exactly one subcommand.
    return Enroll();
  }
};

// Delegates with the process's standard streams; the other constructor takes streams so they can
// be swapped out.
FpCommands::FpCommands(CLI::App& app, DiskFinder findDisks) : FpCommands(app, std::move(findDisks), std::cin, std::cout, std::cerr) {}

FpCommands::FpCommands(CLI::App& app, DiskFinder findDisks, std::istream& in, std::ostream& out, std::ostream& err)
    : impl_(std::make_unique<Impl>(std::move(findDisks), in, out, err)) {
  impl_->AddTo(app);
}

FpCommands::~FpCommands() = default;

bool FpCommands::Parsed() const { return impl_->fp->parsed(); }

int FpCommands::Run() {
  try {
    // Only CliError is caught here; any other exception leaves Run.
    return impl_->Dispatch();
  } catch (const CliError& e) {
    impl_->err << "zarnetctl: " << e.what() << "\n";
    // The error is added to whatever result was already set, so a JSON result line can show both
    // what was done and why the command stopped.
    impl_->result["error"] = e.what();
    return e.Code();
  }
}

const nlohmann::json& FpCommands::Result() const { return impl_->result; }

// Sets the same flag Ctrl-C sets, so a caller can cancel an enrolment between reads, as the
// terminal does.
void FpCommands::RequestCancel() { plat::term::RequestInterrupt(); }
void FpCommands::ClearCancel() { plat::term::ClearInterrupt(); }

}  // namespace zarnetctl
