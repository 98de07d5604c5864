/*
 * Implements status, setup, unlock, lock, passwd and reset on top of DiskSession, which finds,
 * claims and later releases the disk. Impl registers the subcommands and their shared flags, and
 * Dispatch runs the one that was parsed. Each command opens a FlowPort and a DiskSession, records
 * the disk letter, runs one appcore flow and maps its outcome to an exit code, to JSON fields in
 * result, or both. Failures end as thrown CliErrors. Run notes the secure unit's lock state into
 * result on both paths before it returns or rethrows.
 */
#include "FlowCommands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

#include "Console.h"
#include "Device.h"
#include "Device/DeviceMonitor.h"
#include "Device/DiskInventory.h"
#include "Device/DiskSearch.h"
#include "DiskSession.h"
#include "Errors.h"
#include "FP_Qiv_APP_API.h"
#include "FlowPort.h"
#include "Flows/FactoryReset.h"
#include "Flows/Login.h"
#include "Flows/PasswordChange.h"
#include "Flows/Setup.h"
#include "Output.h"
#include "Platform.h"
#include "Terminal/Terminal.h"
#include "Text.h"

namespace zarnetctl {
namespace {

using json = nlohmann::json;

// kFailed, and any value outside the switch, both give "failed".
const char* SetupStateName(appcore::SetupState state) {
  switch (state) {
    case appcore::SetupState::kPaired: return "paired";
    case appcore::SetupState::kFresh: return "initialised";
    case appcore::SetupState::kDeclined: return "declined";
    case appcore::SetupState::kModuleSilent: return "module-silent";
    case appcore::SetupState::kFailed: break;
  }
  return "failed";
}

}  // namespace

// One instance serves the whole run, so letter and result carry over from the command into
// NoteSecureUnit.
struct FlowCommands::Impl {
  Impl(std::istream& i, std::ostream& o, std::ostream& e) : in(i), out(o), err(e) {}

  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  CLI::App* status = nullptr;
  CLI::App* setup = nullptr;
  CLI::App* unlock = nullptr;
  CLI::App* lock = nullptr;
  CLI::App* passwd = nullptr;
  CLI::App* reset = nullptr;
  bool asJson = false;
  bool yes = false;
  bool passwordStdin = false;
  bool replacePassword = false;

  // --yes and --json are each bound to a single flag across several subcommands; for setup --yes
  // answers the flow's questions, while for reset it skips the serial-number check.
  void AddTo(CLI::App& app) {
    status = app.add_subcommand("status", "what the disk and its module are in (reads only)");
    setup = app.add_subcommand("setup", "pair the disk with its fingerprint module, or initialise both");
    setup->add_flag("--yes", yes, "answer OK to the set-up's questions (the fingerprints may be wiped)");
    setup->add_flag("--replace-password", replacePassword,
                    "let the set-up put the factory password in place of a password the disk holds");
    unlock = app.add_subcommand("unlock", "log in with the administrator password and open the secure unit");
    lock = app.add_subcommand("lock", "close the secure unit");
    passwd = app.add_subcommand("passwd", "change the administrator password (old, new, confirmation)");
    reset = app.add_subcommand("reset", "reset the disk to its factory state: destroys every file on the secure unit");
    reset->add_flag("--yes", yes, "do not ask for the disk's serial number first");
    for (CLI::App* c : {unlock, passwd})
      c->add_flag("--password-stdin", passwordStdin, "read the passwords from standard input, one per line");
    for (CLI::App* c : {status, setup, unlock, lock, passwd, reset}) c->add_flag("--json", asJson, "print JSON");
  }

  FlowPort::Options PortOptions() const { return {asJson, yes}; }

  // One line of standard input, or a secret from the terminal.
  void ReadPassword(const std::string& prompt, Secret& into) {
    // With --password-stdin each call takes one line, so passwd reads the old password, the new
    // one and the confirmation from three successive lines; input that ends too early is exit 2.
    if (passwordStdin) {
      if (!into.ReadLine(in)) throw CliError(kExitUsage, "standard input ended before the " + prompt);
      return;
    }
    ReadSecret(prompt + ": ", into);
  }

  // What the command found or did, for the result line (zarnetctl.cpp prints it, with the exit).
  json result = json::object();
  // The disk's CD-ROM unit once the disk was found: the secure unit's state is read through it at
  // the end, whatever the end.
  char letter = 0;

  // Overwrites keys that are already present; ConfirmPasswordReplaced relies on this to turn
  // password_replaced from true to false.
  void Result(const json& fields) { result.update(fields); }

  // The state the command leaves the secure unit in, for the result line. Not read when the
  // emulator has stopped answering (the read would only wait out its time-out).
  void NoteSecureUnit() {
    // Does nothing before a disk was found (letter 0), and keeps a secure_unit that Status already
    // filled.
    if (letter == 0 || result.contains("secure_unit")) return;
    if (plat::Current().Status().kind == plat::BackendStatus::kUnreachable) return;
    bool locked = true;
    const unsigned read = appcore::GetLockStatus(letter, locked);
    result["secure_unit"] = read != 0 ? json(nullptr) : json(locked ? "locked" : "open");
  }

  int Status() {
    FlowPort port(PortOptions(), out, err);
    // false: status does not need the module, so it still runs with the module channel closed and
    // reports that.
    DiskSession disk(port, false);
    letter = disk.Letter();
    json report{{"letter", std::string(1, letter)}, {"module_channel", disk.ModuleOpen() ? "open" : "closed"}};
    bool locked = true;
    const unsigned lockRead = appcore::GetLockStatus(letter, locked);
    report["secure_unit"] = lockRead != 0 ? json(nullptr) : json(locked ? "locked" : "open");
    // The secure letter is requested only when the lock read succeeded and showed the unit open;
    // otherwise it stays 0 and is reported as null.
    const char secure = lockRead == 0 && !locked ? appcore::SecureUnitLetter(letter) : 0;
    report["secure_letter"] = secure != 0 ? json(std::string(1, secure)) : json(nullptr);
    const appcore::SetupStateReport state = appcore::ReadSetupState(letter, disk.ModuleOpen());
    report["hidden_block_readable"] = state.hiddenError == 0;
    report["password_record"] = state.passwordRecord;
    // A module-ID record that is present but zero counts as absent here, while set_up below counts
    // it as present.
    report["module_id_record"] = state.moduleIdRecord && !state.moduleIdZero;
    report["module_initialised"] = state.moduleRead ? json(state.moduleInitialised) : json(nullptr);
    report["paired"] = state.paired;
    // This is the same test RequireSetUp applies, except that RequireSetUp lets an unreadable
    // hidden block pass.
    report["set_up"] = state.hiddenError == 0 && state.passwordRecord && state.moduleIdRecord;
    json fingerprints = nullptr;
    json wrongEntries = nullptr;
    if (disk.ModuleOpen()) {
      ResponsePacket rp{};
      // Both values are read only with the module open, and each stays null if its call fails; the
      // count is the number of occupied slots, so 3 occupied slots give 3.
      if (Get_Fingerprint_List(letter, &rp) == 0 && rp.CMDExecuteStatus == 0) {
        int count = 0;
        for (const FingerprintSlot& s : ReadFingerprintList(rp)) count += s.occupied ? 1 : 0;
        fingerprints = count;
      }
      int errors = 0;
      ResponsePacket ep{};
      if (GetFPErrorCount(letter, &errors, &ep) == 0) wrongEntries = errors;
    }
    report["fingerprints"] = fingerprints;
    report["wrong_entries"] = wrongEntries;
    if (asJson) {
      Result(report);
      return kExitOk;
    }
    // null prints as "unknown", a string prints as it is, and a number goes through dump, so 3
    // prints as "3".
    const auto text = [](const json& v, const char* none = "unknown") {
      return v.is_null() ? std::string(none) : v.is_string() ? v.get<std::string>() : v.dump();
    };
    out << "Disk:               " << letter << ": (CD-ROM unit)\n"
        << "Secure unit:        " << text(report["secure_unit"])
        << (secure != 0 ? std::string(" as ") + secure + ":" : std::string()) << "\n"
        << "Module channel:     " << text(report["module_channel"]) << "\n"
        << "Set up:             " << (report["set_up"].get<bool>() ? "yes" : "no (run zarnetctl setup)") << "\n"
        << "Paired with module: " << (state.paired ? "yes" : "no") << "\n"
        << "Password record:    " << (state.passwordRecord ? "present" : "absent") << "\n"
        << "Fingerprints:       " << text(fingerprints) << "\n"
        << "Wrong entries:      " << text(wrongEntries) << "\n";
    return kExitOk;
  }

  // Unlock and passwd need a disk that was set up: a password record and a module-ID record in
  // its hidden block. On a disk without them the factory password is refused as wrong, and a
  // password set there would be replaced by the set-up.
  void RequireSetUp() {
    // Reads without the module; an unreadable hidden block lets the command go on, and only a
    // readable block that lacks either record ends it with exit 10.
    const appcore::SetupStateReport state = appcore::ReadSetupState(letter, false);
    if (state.hiddenError != 0 || (state.passwordRecord && state.moduleIdRecord)) return;
    Result({{"result", "not-set-up"}});
    throw CliError(kExitNotSetUp, "this disk is not set up: run `zarnetctl setup`");
  }

  // A disk that holds a password but no module-ID record (a password set before the disk was
  // ever paired) gets the factory password from the set-up in place of that one: only with
  // --replace-password, or when the user says yes on the terminal; and it is said either way.
  void ConfirmPasswordReplaced() {
    const appcore::SetupStateReport state = appcore::ReadSetupState(letter, false);
    // Acts only on a readable hidden block that holds a non-empty password record and no module-ID
    // record; every other disk goes straight on.
    if (state.hiddenError != 0 || !state.passwordRecord || state.passwordEmpty || state.moduleIdRecord) return;
    const std::string what =
        "this disk holds an administrator password but was never paired with its module; the set-up replaces "
        "that password with the factory password";
    // Set to true first so that a run that goes ahead reports it; each refusal below sets it back
    // to false before throwing.
    Result({{"password_replaced", true}});
    if (!replacePassword) {
      // Without the flag there is no way to ask under --json or with a non-terminal stdin, so the
      // set-up is refused with exit 5 and nothing is changed.
      if (asJson || !plat::term::StdinIsTerminal()) {
        Result({{"password_replaced", false}});
        throw CliError(kExitDeclined, what + ": nothing was changed; add --replace-password to go on");
      }
      std::string answer;
      const auto read = plat::term::ReadLine(what + ". Replace it? [y/N]: ", answer);
      if (read == plat::term::ReadResult::kInterrupted) throw CliError(kExitInterrupted, "interrupted; nothing was changed");
      // Only "y", "Y" or "yes" accepts; an empty line, any other word or a failed read declines.
      if (read != plat::term::ReadResult::kOk || (answer != "y" && answer != "Y" && answer != "yes")) {
        Result({{"password_replaced", false}});
        throw CliError(kExitDeclined, "declined; nothing was changed");
      }
    }
    if (!asJson) err << "zarnetctl: " << what << "\n";
  }

  int Setup() {
    // Checked before the disk is claimed, so a run that could not answer the set-up's questions
    // never touches the disk.
    if (!yes && !plat::term::StdinIsTerminal())
      throw CliError(kExitUsage, "the set-up may ask before it wipes the fingerprints: run it on a terminal or add --yes");
    FlowPort port(PortOptions(), out, err);
    // true: the set-up needs the module handed over, so DiskSession throws exit 1 when the module
    // did not answer.
    DiskSession disk(port, true);
    letter = disk.Letter();
    ConfirmPasswordReplaced();
    appcore::SetLedsFromLockState(disk.Letter());
    const appcore::SetupOutcome outcome = appcore::RunSetup(disk.Session());
    // An interrupt that came during the flow ends here with exit 130, whatever outcome the flow
    // returned.
    disk.CheckInterrupt();
    int code = kExitOk;
    std::string words;
    switch (outcome.state) {
      case appcore::SetupState::kPaired: words = "disk and module are paired"; break;
      case appcore::SetupState::kFresh:
        words = "disk and module were initialised with the factory password; set your own with zarnetctl passwd";
        break;
      case appcore::SetupState::kDeclined:
        code = kExitDeclined;
        words = "declined; nothing was changed";
        break;
      case appcore::SetupState::kModuleSilent:
      case appcore::SetupState::kFailed:
        code = kExitFailed;
        words = "the set-up did not complete: " + DescribeResult(outcome.error);
        break;
    }
    // Stored before the throw below, so a declined or failed set-up still reports its state.
    if (asJson) Result({{"state", SetupStateName(outcome.state)}});
    if (code != kExitOk) throw CliError(static_cast<ExitCode>(code), words);
    if (!asJson) out << words << "\n";
    return kExitOk;
  }

  int Unlock() {
    Secret password;
    // Read before the disk is claimed, so no claim is held while the user types.
    ReadPassword("password", password);
    FlowPort port(PortOptions(), out, err);
    DiskSession disk(port, true);
    letter = disk.Letter();
    RequireSetUp();
    const appcore::LoginOutcome outcome = appcore::CheckPassword(disk.Session(), password.text());
    disk.CheckInterrupt();
    switch (outcome.result) {
      case appcore::LoginResult::kLoggedIn: {
        const char secure = appcore::SecureUnitLetter(disk.Letter());
        if (asJson) {
          Result({{"result", "unlocked"},
                  {"already_open", outcome.alreadyOpen},
                  {"letter", std::string(1, disk.Letter())},
                  {"secure_letter", secure != 0 ? json(std::string(1, secure)) : json(nullptr)}});
        } else if (secure != 0) {
          out << "unlocked: the secure unit is " << secure << ":\n";
        } else {
          out << "unlocked: the secure unit is open (it has no letter yet)\n";
        }
        return kExitOk;
      }
      case appcore::LoginResult::kWrongPassword: {
        if (asJson) {
          Result({{"result", "wrong-password"},
                  {"tries_left", outcome.triesLeft ? json(*outcome.triesLeft) : json(nullptr)}});
        }
        // triesLeft 1 gives "1 try left" and 3 gives "3 tries left"; without a count the message
        // only asks to try again.
        throw CliError(kExitWrongPassword,
                       outcome.triesLeft ? "wrong password: " + std::to_string(*outcome.triesLeft) +
                                               (*outcome.triesLeft == 1 ? " try" : " tries") +
                                               " left; after that only a factory reset (zarnetctl reset) opens the disk"
                                         : "wrong password; try again");
      }
      case appcore::LoginResult::kLockedOut:
        if (asJson) Result({{"result", "locked-out"}, {"module_locked", outcome.moduleLocked}});
        throw CliError(kExitLockedOut, outcome.moduleLocked
                                           ? "the fingerprint module is locked after ten wrong passwords; only a factory "
                                             "reset (zarnetctl reset) makes the disk usable again"
                                           : "ten wrong passwords: only a factory reset (zarnetctl reset) makes the disk "
                                             "usable again");
      case appcore::LoginResult::kFailed: break;
    }
    if (asJson) Result({{"result", "failed"}});
    // Cause appends the flow's message only under --json, where that message was not shown
    // already.
    throw CliError(kExitFailed, "the secure unit was not opened" + Cause(outcome.text));
  }

  int Lock() {
    FlowPort port(PortOptions(), out, err);
    DiskSession disk(port, false);
    letter = disk.Letter();
    const appcore::LockOutcome outcome = appcore::Lock(disk.Session());
    // Stored before the possible throw, so the result line carries these fields on failure too.
    if (asJson) {
      Result({{"result", outcome.locked ? "locked" : "failed"},
              {"was_open", outcome.wasOpen},
              {"letter", outcome.letter != 0 ? json(std::string(1, outcome.letter)) : json(nullptr)}});
    }
    if (!outcome.locked) ThrowResult("the secure unit was not closed", outcome.error);
    if (!asJson) out << (outcome.wasOpen ? "locked: the secure unit is closed\n" : "the secure unit was closed already\n");
    return kExitOk;
  }

  int Passwd() {
    Secret oldPassword, newPassword, confirmation;
    ReadPassword("old password", oldPassword);
    ReadPassword("new password", newPassword);
    ReadPassword("new password again", confirmation);
    FlowPort port(PortOptions(), out, err);
    DiskSession disk(port, true);
    letter = disk.Letter();
    RequireSetUp();
    const appcore::PasswordChangeOutcome outcome =
        appcore::ChangePassword(disk.Session(), oldPassword.text(), newPassword.text(), confirmation.text());
    int code = kExitFailed;
    const char* name = "failed";
    // kRefused maps to exit 2; kNotChanged, kNotStored and kUnconfirmed keep the default exit 1
    // and differ only in their JSON name.
    switch (outcome.result) {
      case appcore::PasswordChangeResult::kChanged: code = kExitOk; name = "changed"; break;
      case appcore::PasswordChangeResult::kRefused: code = kExitUsage; name = "refused"; break;
      case appcore::PasswordChangeResult::kWrongOld: code = kExitWrongPassword; name = "wrong-password"; break;
      case appcore::PasswordChangeResult::kNotChanged: name = "not-changed"; break;
      case appcore::PasswordChangeResult::kNotStored: name = "not-stored"; break;
      case appcore::PasswordChangeResult::kUnconfirmed: name = "unconfirmed"; break;
    }
    if (asJson) Result({{"result", name}});
    if (code == kExitWrongPassword) throw CliError(kExitWrongPassword, "the old password is wrong; the password was not changed");
    // An unconfirmed change throws the flow's own text in every output mode, in place of the
    // generic sentence with Cause.
    if (outcome.result == appcore::PasswordChangeResult::kUnconfirmed)
      throw CliError(kExitFailed, CliText(outcome.text));
    if (code != kExitOk) throw CliError(static_cast<ExitCode>(code), "the password was not changed" + Cause(outcome.text));
    if (!asJson) out << "the password was changed\n";
    return kExitOk;
  }

  int Reset() {
    if (!yes && !plat::term::StdinIsTerminal())
      throw CliError(kExitUsage, "a reset destroys the secure unit's data: run it on a terminal or add --yes");
    FlowPort port(PortOptions(), out, err);
    DiskSession disk(port, false);
    letter = disk.Letter();
    const UnitFacts facts = ReadUnitFacts(disk.Letter());
    if (!yes) {
      err << "This resets the disk with serial " << facts.serial << " to its factory state:\n"
          << "  the fingerprints on its module are wiped,\n"
          << "  a new data key makes every file on the secure unit unreadable, and the unit is formatted,\n"
          << "  the administrator password becomes the factory password.\n";
      std::string typed;
      // Only an exact match with the serial goes on; an interrupt gives exit 130 and any other
      // failed read gives exit 2, both before anything is changed.
      switch (plat::term::ReadLine("Type the disk's serial number to go on: ", typed)) {
        case plat::term::ReadResult::kOk: break;
        case plat::term::ReadResult::kInterrupted: throw CliError(kExitInterrupted, "interrupted; nothing was changed");
        default: throw CliError(kExitUsage, "no terminal to confirm on; add --yes");
      }
      if (typed != facts.serial) throw CliError(kExitDeclined, "the serial number did not match; nothing was changed");
    }
    appcore::ResetOutcome outcome;
    {
      // The monitor exists only while the reset flow runs; the inner scope ends it before
      // EndProgress and the outcome handling.
      appcore::DeviceMonitor monitor(disk.Session(), {});
      monitor.Start();
      outcome = appcore::RunFactoryReset(disk.Session());
    }
    port.EndProgress();
    int code = outcome.result == 0 ? kExitOk : kExitFailed;
    // A flow that ended on the need-administrator text is reported as exit 7 instead of exit 1.
    if (outcome.text == appcore::kTextNeedAdministrator) code = kExitPermission;
    if (asJson) Result({{"result", code == kExitOk ? "reset" : "failed"}, {"disk_lost", outcome.diskLost}});
    if (code != kExitOk) {
      throw CliError(static_cast<ExitCode>(code),
                     "the reset did not complete" + Cause(outcome.text) +
                         (outcome.diskLost ? " (the disk did not come back; plug it in again and run zarnetctl reset)" : ""));
    }
    // Reached only after a successful reset; an interrupt that came during it still ends with exit
    // 130.
    disk.CheckInterrupt();
    return kExitOk;
  }

  // Tests the subcommands in a fixed order and falls through to Reset, so reset is also what runs
  // when none of the others was parsed.
  int Dispatch() {
    if (status->parsed()) return Status();
    if (setup->parsed()) return Setup();
    if (unlock->parsed()) return Unlock();
    if (lock->parsed()) return Lock();
    if (passwd->parsed()) return Passwd();
    return Reset();
  }

  // The cause as the flow's last message named it, for --json, where the messages are events;
  // on the terminal the message was shown already.
  std::string Cause(int text) const { return asJson && text >= 0 ? ": " + CliText(text) : std::string(); }
};

// Uses the standard streams; the other constructor lets callers pass their own input, output and
// error streams.
FlowCommands::FlowCommands(CLI::App& app) : FlowCommands(app, std::cin, std::cout, std::cerr) {}

FlowCommands::FlowCommands(CLI::App& app, std::istream& in, std::ostream& out, std::ostream& err)
    : impl_(std::make_unique<Impl>(in, out, err)) {
  impl_->AddTo(app);
}

FlowCommands::~FlowCommands() = default;

bool FlowCommands::Parsed() const {
  for (CLI::App* c : {impl_->status, impl_->setup, impl_->unlock, impl_->lock, impl_->passwd, impl_->reset})
    if (c->parsed()) return true;
  return false;
}

// NoteSecureUnit runs after the command has returned or thrown, which is after its DiskSession was
// destroyed and the closing sequence ran, so the recorded state is the one the command left
// behind.
int FlowCommands::Run() {
  Impl& i = *impl_;
  try {
    const int code = i.Dispatch();
    i.NoteSecureUnit();
    return code;
  } catch (...) {
    i.NoteSecureUnit();
    throw;
  }
}

const nlohmann::json& FlowCommands::Result() const { return impl_->result; }

}  // namespace zarnetctl
