// The fingerprint page's logic: the name rules, add, delete and rename on the module, and the
// page's own updates of its slot list afterwards (it never reads the list again, except to learn
// the truth after an exchange whose answer was lost).
#pragma once

#include <string_view>

#include "Core/Session.h"
#include "Fingerprint/SlotList.h"

namespace appcore {

struct EnrollResult;

// 0 when `name` may be given to a fingerprint, else the text that refuses it: 92 empty, 53 longer
// than 28 (characters, or bytes where the policy counts bytes), 54 a character other than 0-9,
// A-Z, a-z, space, '-' and '_', and 54 for blanks only where the policy refuses them.
int CheckFingerprintName(std::string_view name, const ProgramPolicy& policy);

// What one exchange with the module did.
struct SlotChange {
  int text = -1;       // the text the page shows (-1: none)
  unsigned error = 0;  // the call's code when the exchange failed
  int status = -1;     // the module's status when it answered
  bool changed = false;  // the module took the change and the list shows it
  // The exchange failed and the module's list could not be read again either (the disk went
  // away): whether the module took the change is not known, text 6 says the disk is gone, and the
  // list must be read again before it is shown.
  bool unsettled = false;
};

// Gives slot `index` (0-7) the name (already checked) on the module, once more when the answer
// fails its CRC. Status 0: the list records it, text 93. Status 1: text 30; another status or a
// failed exchange: text 94. When the exchange failed, the module's list is read again and a
// slot that holds the name counts as renamed; when that read fails too, the change is unsettled
// (text 6). No message is shown.
SlotChange SendSlotName(AppSession& session, SlotList& list, int index, std::string_view name);

// Deletes slot `index` on the module. Status 0: the list frees it and the selection is cleared,
// text 39. Status 1: text 30; another status or a failed exchange: text 40. When the exchange
// failed, the module's list is read again and a slot found free counts as deleted; when that read
// fails too, the change is unsettled (text 6). No message.
SlotChange DeleteSlot(AppSession& session, SlotList& list, int index);

// The text that stops a delete before the question (0: go on): none selected, the policy's text
// (125 or 126); a free slot selected, 125.
int DeleteRefusal(const SlotList& list, const ProgramPolicy& policy);

// The page, with its messages through the session's port. The front end draws the list, maps
// clicks with the tile hit test and calls these.
class FingerprintPage {
 public:
  FingerprintPage(AppSession& session, SlotList slots) : session_(session), slots_(std::move(slots)) {}

  SlotList& Slots() { return slots_; }
  const SlotList& Slots() const { return slots_; }

  // A click on the tiles (none: outside them).
  void Click(std::optional<int> tile) { slots_.Select(tile, session_.Policy()); }
  // Add: true when the enrollment page may open; with eight slots taken, text 41 and false.
  bool Add();
  // The enrollment page has closed: the selection is cleared and a slot it recorded shows,
  // named or not, without a new list read.
  void EnrollmentEnded(const EnrollResult& result);
  // Delete the selected fingerprint: the refusal, the question (123), the exchange and its text.
  SlotChange Delete();
  // Rename a slot from its name field: the name rules, then the exchange and its text.
  SlotChange Rename(int index, std::string_view name);

 private:
  void Say(int text) const;

  AppSession& session_;
  SlotList slots_;
};

}  // namespace appcore
