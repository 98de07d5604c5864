/*
 * Maps the flows' text rows to zarnetctl's own sentences and serves as the UiPort the flows talk
 * to. Show turns each message into a line on standard error or a JSON event on standard output. It
 * answers questions from --yes, from a terminal prompt, or with Cancel. Progress feeds the
 * progress bar or JSON progress events. Every member takes the one mutex, so calls from more than
 * one thread are serialised. shown_ and unasked_ are filled while a flow runs and read by the
 * command afterwards, to word its outcome and to say when a question needed --yes or a terminal.
 */
#include "FlowPort.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "Output.h"
#include "Ui/TextId.h"
#include "Platform.h"
#include "Terminal/Terminal.h"

namespace zarnetctl {

// A missing value counts as 0 and is used only by the tries-left row: value 1 gives "wrong
// password: 1 try left", value 3 gives "3 tries left", and no value gives "0 tries left".
std::string CliText(int row, std::optional<int> value) {
  using namespace appcore;
  const int n = value.value_or(0);
  switch (row) {
    case kTextDeviceConnected: return "the disk is connected";
    case kTextDeviceMissing: return "no secure disk found; plug it in and try again";
    case kTextDeviceDisconnected: return "the disk went away; plug it in again and run the command again";
    case kTextOpenSecureFailed: return "the secure unit could not be opened; unplug the disk, plug it in again and retry";
    // Several rows that the flows use for the same outcome fall through to one shared sentence, so
    // the user sees one wording whichever row a flow picked.
    case kTextWrongPassword:
    case kTextPasswordWrong:
    case kTextPasswordAuthFailed: return "wrong password";
    case kTextPasswordWrongTriesLeft:
      return "wrong password: " + std::to_string(n) + (n == 1 ? " try" : " tries") + " left";
    case kTextPasswordWrongLast: return "wrong password: one try left before only a factory reset can open the disk";
    case kTextPasswordWrongTen:
    case kTextOverErrorTimes:
      return "too many wrong passwords: only a factory reset (zarnetctl reset) can make the disk usable again";
    case kTextPasswordLength16:
    case kTextPasswordLength: return "a password has 6 to 16 characters; choose another";
    case kTextPasswordsDiffer: return "the new password and its confirmation differ; type the same twice";
    case kTextPasswordCharacters: return "a password takes the characters A-Z, a-z and 0-9 only; choose another";
    case kTextPasswordChanged: return "the password was changed";
    case kTextPasswordChangeFailed: return "the old password is wrong; the password was not changed";
    case kTextPasswordStoreFailed:
    case kTextPasswordSetupFailed:
    case kTextResetPasswordFailed:
    case kTextInitPasswordFailed:
    case kTextPartitionPasswordFailed:
      return "the disk did not store the password; run the command again";
    case kTextPasswordUnconfirmed:
      return "the password change could not be confirmed: unlock with the new password; if it is refused, the "
             "old password still applies";
    case kTextGetDekFailed:
    case kTextSetDekFailed: return "the disk's data key could not be set; run the command again";
    case kTextFormatSucceeded: return "the secure unit was formatted";
    case kTextFormatFailed: return "the secure unit could not be formatted; run zarnetctl reset again";
    case kTextCloseAllFailed: return "the disk's units could not be closed; end the programs that use them and retry";
    case kTextSetFpIdFailed:
    case kTextFpIdSetupFailed:
    case kTextFpIdSetupFailed58:
    case kTextObtainFpIdFailed:
    case kTextObtainFpIdDataFailed:
      return "the disk and its fingerprint module could not be paired; unplug the disk, plug it in again and run "
             "zarnetctl setup";
    case kTextFormatModuleFailed:
    case kTextFormatSenseFailed:
      return "the fingerprint module could not be wiped; unplug the disk, plug it in again and retry";
    case kTextObtainFpMessageFailed: return "the fingerprint list could not be read";
    case kTextNotMatch:
      return "the disk and its fingerprint module are not paired: the set-up pairs them again and deletes every "
             "fingerprint";
    case kTextModuleDamaged:
    case kTextNoModule: return "the fingerprint module does not answer; unplug the disk and plug it in again";
    case kTextInitBoth:
      return "the disk and its fingerprint module are not set up: the set-up initialises both with the factory "
             "password and deletes every fingerprint";
    case kTextInitModule:
      return "the fingerprint module is not set up: the set-up initialises it and deletes every fingerprint";
    case kTextInitDisk: return "the disk is not set up: the set-up initialises it and deletes every fingerprint";
    case kTextAlreadyOpen: return "the secure unit is open already";
    case kTextNeedAdministrator: return "the reset needs administrator rights; run it as root";
    default: break;
  }
  // Only rows without a case reach this line: a row 999 reads "unexpected condition 999 (zarnetctl
  // --log FILE records the steps)".
  return "unexpected condition " + std::to_string(row) + " (zarnetctl --log FILE records the steps)";
}

// Covers wrong passwords, lockout and the outcomes of a password change. Show drops these rows
// only from the terminal text; in JSON mode they are still printed as events.
bool RepeatedByTheCommand(int row) {
  using namespace appcore;
  switch (row) {
    case kTextWrongPassword:
    case kTextPasswordWrong:
    case kTextPasswordAuthFailed:
    case kTextPasswordWrongTriesLeft:
    case kTextPasswordWrongLast:
    case kTextPasswordWrongTen:
    case kTextOverErrorTimes:
    case kTextPasswordChangeFailed:
    case kTextPasswordChanged:
      return true;
    default:
      return false;
  }
}

std::string MessageText(const appcore::Message& message) {
  // A negative row means the message carries its own literal words instead of a text row.
  return message.text >= 0 ? CliText(message.text, message.value) : message.literal;
}

FlowPort::FlowPort(Options options, std::ostream& out, std::ostream& err)
    : options_(options), out_(out), err_(err), bar_(err) {}

appcore::Answer FlowPort::Show(const appcore::Message& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The row is recorded before any output or early return, so Shown lists every message, notes and
  // questions alike, in both modes.
  shown_.push_back(message.text);
  const std::string text = MessageText(message);
  // Only an OK/Cancel button set counts as a question; every other set is a note and is answered
  // OK.
  const bool question = message.buttons == appcore::Buttons::kOkCancel;
  if (options_.json) {
    nlohmann::json event{{"event", question ? "question" : "message"}, {"text", message.text}, {"message", text}};
    // JSON mode never prompts, so the event states in advance how the question is answered: "ok"
    // under --yes, "cancel" otherwise.
    if (question) event["answer"] = options_.assumeYes ? "ok" : "cancel";
    PrintJson(event, out_, -1);
  }
  if (!question) {
    if (!options_.json && !RepeatedByTheCommand(message.text)) {
      // Finish ends the bar's line first, so the note does not land on the same line as a
      // half-drawn bar.
      bar_.Finish();
      err_ << text << "\n";
    }
    return appcore::Answer::kOk;
  }
  if (options_.assumeYes) {
    // --yes accepts every question; in text mode the question is still printed, so the terminal
    // shows what was agreed to.
    if (!options_.json) err_ << text << "; going on (--yes)\n";
    return appcore::Answer::kOk;
  }
  // With no --yes, neither JSON mode nor a non-terminal stdin can be asked. The question is
  // cancelled and unasked_ is set, so the command can say it needs --yes or a terminal.
  if (options_.json || !plat::term::StdinIsTerminal()) {
    unasked_ = true;
    return appcore::Answer::kCancel;
  }
  bar_.Finish();
  std::string answer;
  const auto read = plat::term::ReadLine(text + ". Go on? [y/N]: ", answer);
  if (read != plat::term::ReadResult::kOk) {
    // Any failed read cancels, but only kNoTerminal means nobody could be asked, so only that
    // result marks unasked_.
    if (read == plat::term::ReadResult::kNoTerminal) unasked_ = true;
    return appcore::Answer::kCancel;
  }
  // Only "y", "Y" or "yes" go on. An empty line, "YES" or anything else cancels, which matches the
  // default in the [y/N] prompt.
  return (answer == "y" || answer == "Y" || answer == "yes") ? appcore::Answer::kOk : appcore::Answer::kCancel;
}

void FlowPort::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated percent is dropped, so JSON output holds no duplicate events. lastPercent_ starts
  // at -1, so a first call with 0 gets through; a first call with -1 does not.
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (options_.json) {
    PrintJson({{"event", "progress"}, {"percent", percent}}, out_, -1);
  } else {
    // A negative percent is drawn as an empty bar instead of being cast to a huge unsigned value.
    bar_.Draw(percent < 0 ? 0u : static_cast<unsigned>(percent));
  }
}

std::vector<int> FlowPort::Shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy is returned under the lock, so the caller can walk it while a flow goes on adding rows.
  return shown_;
}

bool FlowPort::Unasked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unasked_;
}

void FlowPort::EndProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  bar_.Finish();
}

}  // namespace zarnetctl
