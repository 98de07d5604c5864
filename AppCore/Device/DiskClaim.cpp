/*
 * Builds a disk's identity key from its serial text and device id, then claims that key so that
 * one program at a time uses the disk. ClaimDisk reads the key inside the session's exchange
 * scope, then maps the platform's claim result to a status and a UI text, logging the holder when
 * it is known.
 */
#include "Device/DiskClaim.h"

#include <cstdio>
#include <cstring>

#include "Ardeno_USB_APP_API.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "Ui/TextId.h"

namespace appcore {

unsigned ReadDiskKey(char letter, std::string& key) {
  key.clear();
  ArdenoUSBDevBaseInfoA base{};
  base.size = sizeof base;
  // Either API's failure code is returned as it is, with key left empty.
  if (const unsigned r = GetUSBDevBaseInfoByLetterA_ArdenoAPI(letter, &base); r != kErrSuccess) return r;
  unsigned id = 0;
  if (const unsigned r = GetDevIdByLetterA_ArdenoAPI(letter, &id); r != kErrSuccess) return r;
  // strnlen is bounded by the field, so a serial that fills it with no terminator is still read.
  const size_t serialLength = strnlen(base.serialText, sizeof base.serialText);
  if (serialLength == 0) return kErrInvalidData;
  char idText[9] = {};
  // Id 0x1A2B gives "00001A2B"; eight digits and the terminator fit in idText.
  std::snprintf(idText, sizeof idText, "%08X", id);
  key.assign(base.serialText, serialLength);
  key += '-';
  // Serial "ABC" and id 0x1A2B give the key "ABC-00001A2B".
  key += idText;
  return kErrSuccess;
}

DiskClaimOutcome ClaimDisk(AppSession& session, char letter) {
  DiskClaimOutcome outcome;
  {
    auto exchange = session.Exchange();
    outcome.error = ReadDiskKey(letter, outcome.key);
  }
  // A key that cannot be read makes no claim, and status keeps its default.
  if (outcome.error != kErrSuccess) {
    MyPrintLogW(1, "ClaimDisk", L"identity not read retValue:%d\n", static_cast<int>(outcome.error));
    outcome.text = kTextConnectionFailed;
    return outcome;
  }
  plat::ClaimResult result = plat::ClaimResult::kFailed;
  outcome.claim = plat::ClaimDisk(outcome.key, result, outcome.systemError);
  switch (result) {
    // Only a successful claim leaves text unset.
    case plat::ClaimResult::kClaimed: outcome.status = ClaimStatus::kClaimed; break;
    case plat::ClaimResult::kInUse:
      outcome.status = ClaimStatus::kInUse;
      outcome.text = kTextDiskInUse;
      outcome.holder = plat::DiskClaimHolder(outcome.key);
      // Named, so that a claim another user holds is seen as such rather than silently obeyed.
      if (outcome.holder.known) {
        MyPrintLogW(1, "ClaimDisk", L"the disk is in use by another program: process %ld of user %u\n",
                    outcome.holder.pid, static_cast<unsigned>(outcome.holder.uid));
      } else {
        MyPrintLogW(1, "ClaimDisk", L"the disk is in use by another program\n");
      }
      break;
    case plat::ClaimResult::kFailed:
      outcome.status = ClaimStatus::kFailed;
      outcome.text = kTextConnectionFailed;
      MyPrintLogW(1, "ClaimDisk", L"claim not made systemError:%u\n", static_cast<unsigned>(outcome.systemError));
      break;
  }
  return outcome;
}

}  // namespace appcore
