/*
 * Validates fingerprint names, sends rename and delete commands, and runs the fingerprint page's
 * buttons over a SlotList. SendSlotName and DeleteSlot each talk to the module under one session
 * exchange. When the command itself fails, they read the slot list back to learn whether the
 * change happened anyway. The result is a SlotChange carrying a text id for the user.
 * FingerprintPage checks policy and asks the user before these calls, keeps its local list in step
 * with the module, and shows the resulting text.
 */
#include "Fingerprint/SlotPage.h"

#include <algorithm>

#include "Fingerprint/Enrollment.h"
#include "Func/MyFunc.h"
#include "Ui/UiPort.h"

namespace appcore {
namespace {

bool NameCharacter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-' ||
         c == '_';
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
std::size_t Characters(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "ab" counts 2 and a
  // two-byte character counts 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

const auto* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

int CheckFingerprintName(std::string_view name, const ProgramPolicy& policy) {
  if (name.empty()) return kTextNameEmpty;
  // Policy chooses whether the limit counts bytes or characters; either way, only ASCII letters,
  // digits, space, '-' and '_' pass the next check.
  const std::size_t length = policy.nameLengthInBytes ? name.size() : Characters(name);
  if (length > kFpNameBytes) return kTextNameTooLong;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return NameCharacter(static_cast<unsigned char>(c)); }))
    return kTextNameCharacters;
  // Checks run in the order empty, length, characters, blank, and the first failing rule sets the
  // text; e.g. "ab-1" passes, and "  " fails only when blank names are refused.
  if (policy.refuseBlankNames && name.find_first_not_of(' ') == std::string_view::npos) return kTextNameCharacters;
  return 0;
}

SlotChange SendSlotName(AppSession& session, SlotList& list, int index, std::string_view name) {
  SlotChange change;
  const char letter = session.Letter();
  const auto number = static_cast<unsigned char>(index + 1);
  const auto length = static_cast<unsigned>(name.size());
  ResponsePacket rp{};
  auto exchange = session.Exchange();
  change.error = Rename_Fingerprint(letter, number, Bytes(name), length, &rp);
  // A rename whose answer fails its check is sent once more.
  if (change.error == kErrCheckFailed) change.error = Rename_Fingerprint(letter, number, Bytes(name), length, &rp);
  if (change.error == kErrSuccess) {
    change.status = rp.CMDExecuteStatus;
  } else {
    SlotList now;
    // When the command fails, the list read back decides: the rename counts as done only if the
    // slot is occupied and already carries the new name. A failed read leaves the change
    // unsettled.
    change.unsettled = ReadSlotList(letter, now) != kErrSuccess;
    if (!change.unsettled && now.Occupied(index) && now.Name(index) == name) change.status = 0;
  }
  if (change.unsettled) {
    // An unsettled change is reported as a lost disk. Otherwise module status 0 is success and
    // changes the local list, 1 means unauthorized, and any other status is a plain failure.
    change.text = kTextDeviceDisconnected;
  } else if (change.status == 0) {
    list.Record(index, name);
    change.changed = true;
    change.text = kTextRenameSucceeded;
  } else {
    change.text = change.status == 1 ? kTextUnauthorized : kTextRenameFailed;
  }
  return change;
}

SlotChange DeleteSlot(AppSession& session, SlotList& list, int index) {
  SlotChange change;
  const char letter = session.Letter();
  ResponsePacket rp{};
  auto exchange = session.Exchange();
  // Unlike a rename, a delete is not resent after a failed check; the list read back decides, and
  // a slot that is now free counts as deleted.
  change.error = Delete_Fingerprint(letter, static_cast<unsigned char>(index + 1), &rp);
  if (change.error == kErrSuccess) {
    change.status = rp.CMDExecuteStatus;
  } else {
    SlotList now;
    change.unsettled = ReadSlotList(letter, now) != kErrSuccess;
    if (!change.unsettled && !now.Occupied(index)) change.status = 0;
  }
  if (change.unsettled) {
    change.text = kTextDeviceDisconnected;
  } else if (change.status == 0) {
    list.Free(index);
    list.ClearSelection();
    change.changed = true;
    change.text = kTextRemoveSucceeded;
  } else {
    change.text = change.status == 1 ? kTextUnauthorized : kTextRemoveFailed;
  }
  return change;
}

int DeleteRefusal(const SlotList& list, const ProgramPolicy& policy) {
  const std::optional<int> selected = list.Selected();
  // Returns 0 only when the selection is an occupied slot; otherwise it returns the refusal text.
  if (!selected) return policy.deleteWithoutSelectionText;
  if (!list.Occupied(*selected)) return kTextDeleteNoData;
  return 0;
}

void FingerprintPage::Say(int text) const { session_.Ui().Show(Message::Note(text, kTextPrompt)); }

bool FingerprintPage::Add() {
  // true means the page may start an enrollment; a full list shows a warning instead.
  if (!slots_.Full()) return true;
  session_.Ui().Show(Message::Note(kTextSlotsFull, kTextHint, Icon::kWarning));
  return false;
}

void FingerprintPage::EnrollmentEnded(const EnrollResult& result) {
  slots_.ClearSelection();
  // A slot outside 1-kSlots leaves the list as it was apart from the cleared selection; an unnamed
  // enrollment records the slot with an empty name.
  if (result.slot >= 1 && result.slot <= SlotList::kSlots)
    slots_.Record(result.slot - 1, result.named ? std::string_view(result.name) : std::string_view());
}

SlotChange FingerprintPage::Delete() {
  SlotChange change;
  // A refusal is shown and returned without reaching the module; the answer to the optional
  // OK/Cancel buttons is not used.
  if (const int refusal = DeleteRefusal(slots_, session_.Policy()); refusal != 0) {
    Message message = Message::Note(refusal, kTextPrompt, Icon::kWarning);
    if (session_.Policy().deleteRefusalAsks) message.buttons = Buttons::kOkCancel;
    session_.Ui().Show(message);
    change.text = refusal;
    return change;
  }
  // The delete goes ahead only on OK; any other answer returns an empty change.
  if (session_.Ui().Show(Message::Question(kTextDeleteQuestion, kTextPrompt, Icon::kWarning)) != Answer::kOk)
    return change;
  change = DeleteSlot(session_, slots_, *slots_.Selected());
  Say(change.text);
  return change;
}

SlotChange FingerprintPage::Rename(int index, std::string_view name) {
  SlotChange change;
  change.text = CheckFingerprintName(name, session_.Policy());
  // An invalid name is reported with its check text and is never sent.
  if (change.text == 0) change = SendSlotName(session_, slots_, index, name);
  Say(change.text);
  return change;
}

}  // namespace appcore
