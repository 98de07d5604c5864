// The module's command set: status, PIN, enrolment, verification, the fingerprint list, the
// module ID and key block, and the bridge-side commands that share the channel's command blocks.
#include <cstring>

#include "Ardeno_USB_APP_API.h"
#include "ArdenoInternal.h"
#include "Func/MyFunc.h"
#include "FpInternal.h"
#include "Log/MyLog.h"

using namespace fpqiv;

namespace {

//                                     code  length  word  answer
constexpr Command kGetModuleStatus{0x01, 9, 0, 21};
// Each row gives the code, the request length with its CRC, the word placed in request bytes 4-5,
// and the answer length that ReadResponse copies and checks. Every answer length here is between 8
// and 265, so it fits the 512-byte block.
constexpr Command kGetPermissionState{0x02, 9, 0, 9};
// 26 bytes = 6 header bytes + 1 length byte + the 17-byte PIN field + 2 CRC bytes.
constexpr Command kVerifyPin{0x03, 26, 0, 9};
constexpr Command kChangePin{0x04, 26, 26, 9};
constexpr Command kEnroll{0x05, 9, 0, 10};
constexpr Command kVerifyFingerprint{0x06, 9, 9, 74};
constexpr Command kCancel{0x07, 9, 9, 10};
// The list's 265-byte answer is the longest in the table.
constexpr Command kList{0x08, 9, 0, 265};
constexpr Command kRename{0x09, 41, 41, 9};
constexpr Command kDelete{0x0A, 10, 10, 9};
constexpr Command kGetDek{0x0B, 10, 10, 73};
constexpr Command kFormat{0x0C, 9, 0, 9};
constexpr Command kErrorCount{0x0D, 9, 9, 8};
constexpr Command kSetFpId{0x0E, 72, 72, 9};
constexpr Command kGetFpId{0x0F, 9, 9, 73};

// Get_FP_ID copies the ID out of the raw answer block starting at this byte.
constexpr size_t kIdOffset = 6;

// A request-only half of a split command.
unsigned WriteOnly(const char* name, char letter, const Command& command) {
  // A _Req writes the request and announces the answer length; the answer is fetched later by the
  // matching _Res call. That call checks the answer against the same command entry, so it must
  // follow the _Req of that command.
  if (!IsDriveLetter(letter)) return Refuse(name);
  Request request(command);
  return WriteRequest(name, letter, command, request);
}

unsigned ReadOnly(const char* name, char letter, const Command& command, ResponsePacket* response) {
  if (!IsDriveLetter(letter) || response == nullptr) return Refuse(name);
  // The read uses default options and does not write anything first.
  return ReadResponse(name, letter, command, response);
}

// Verify_Pin and Change_Pin: the length at 6, the PIN in the 17-byte field at 7.
unsigned PinCommand(const char* name, char letter, const Command& command, const unsigned char* pin, unsigned length,
                    ResponsePacket* response, const ReaderOptions& options) {
  // A PIN longer than kFpPinBytes is refused. A zero length is accepted and sends only the length
  // byte, with the PIN field left as zeros.
  if (!IsDriveLetter(letter) || pin == nullptr || length > kFpPinBytes || response == nullptr) return Refuse(name);
  Request request(command);
  request.params()[0] = static_cast<uint8_t>(length);
  // PIN bytes past `length` stay zero because the request buffer starts zero-filled.
  std::memcpy(request.params() + 1, pin, length);
  return Exchange(name, letter, command, request, response, options);
}

// The bridge's open-all and close-all units: sub-command 0xFE with the action, signed, enciphered.
// `refusedText`, when given, is logged as well when the bridge does not take it.
unsigned AllUnits(const char* name, char letter, uint8_t action, const wchar_t* refusedText = nullptr) {
  if (!IsDriveLetter(letter)) return Refuse(name);
  if (IsInit() == 0) return kErrNoInit;
  // The block layout is sub-command, action, then zeros, with the signature in the last four
  // bytes. The signature is placed before enciphering, so it is enciphered with the rest.
  uint8_t block[kBlock] = {};
  block[0] = 0xFE;
  block[1] = action;
  ardeno::PutSignature(block + kBlock - 4);
  Encipher(block, kBlock);
  // This write goes directly to the channel, without the transparent transfer header or a CRC. It
  // also does not require FPModuleState to be set.
  const unsigned result = Send(letter, AllUnitsBlock(), 0, kBlock, block);
  if (result != 0) {
    MyPrintLogW(1, name, text::kTransferError, static_cast<int>(result), Shown(letter));
    if (refusedText != nullptr) MyPrintLogW(1, name, refusedText);
  }
  // The raw pass-through result is returned, unlike TransferOfAuthority, which maps any failure to
  // kErrCheckFailed.
  return result;
}

}  // namespace

unsigned Get_Module_Status_Req(char aDiskLetter) {
  return WriteOnly("Get_Module_Status_Req", aDiskLetter, kGetModuleStatus);
}

unsigned Get_Module_Status_Res(char aDiskLetter, ResponsePacket* aResponse) {
  return ReadOnly("Get_Module_Status_Res", aDiskLetter, kGetModuleStatus, aResponse);
}

unsigned Enroll_Fingerprint_Req(char aDiskLetter) { return WriteOnly("Enroll_Fingerprint_Req", aDiskLetter, kEnroll); }

unsigned Enroll_Fingerprint_Res(char aDiskLetter, ResponsePacket* aResponse) {
  return ReadOnly("Enroll_Fingerprint_Res", aDiskLetter, kEnroll, aResponse);
}

unsigned Verify_Fingerprint_Req(char aDiskLetter) {
  return WriteOnly("Verify_Fingerprint_Req", aDiskLetter, kVerifyFingerprint);
}

unsigned Verify_Fingerprint_Res(char aDiskLetter, ResponsePacket* aResponse) {
  return ReadOnly("Verify_Fingerprint_Res", aDiskLetter, kVerifyFingerprint, aResponse);
}

unsigned Get_Permission_State(char aDiskLetter, ResponsePacket* aResponse) {
  ReaderOptions options;
  // Only this command also logs both CRCs when the check fails.
  options.crcDetail = true;
  return ExchangePlain("Get_Permission_State", aDiskLetter, kGetPermissionState, aResponse, options);
}

unsigned Verify_Pin(char aDiskLetter, const unsigned char* aPin, unsigned aPinLen, ResponsePacket* aResponse) {
  ReaderOptions options;
  // Verify_Pin logs a failed write with the write text; Change_Pin keeps the default transfer
  // text.
  options.writeErrorText = text::kWriteError;
  return PinCommand("Verify_Pin", aDiskLetter, kVerifyPin, aPin, aPinLen, aResponse, options);
}

unsigned Change_Pin(char aDiskLetter, const unsigned char* aPin, unsigned aPinLen, ResponsePacket* aResponse) {
  return PinCommand("Change_Pin", aDiskLetter, kChangePin, aPin, aPinLen, aResponse, {});
}

unsigned FP_Cancel(char aDiskLetter, ResponsePacket* aResponse) {
  return ExchangePlain("FP_Cancel", aDiskLetter, kCancel, aResponse);
}

unsigned Get_Fingerprint_List(char aDiskLetter, ResponsePacket* aResponse) {
  ReaderOptions options;
  options.listCrcText = true;
  return ExchangePlain("Get_Fingerprint_List", aDiskLetter, kList, aResponse, options);
}

unsigned FormatFP(char aDiskLetter, ResponsePacket* aResponse) {
  return ExchangePlain("FormatFP", aDiskLetter, kFormat, aResponse);
}

unsigned Rename_Fingerprint(char aDiskLetter, unsigned char aSlot, const unsigned char* aName, unsigned aNameLen,
                            ResponsePacket* aResponse) {
  static const char* const kName = "Rename_Fingerprint";
  if (!IsDriveLetter(aDiskLetter) || aName == nullptr || aNameLen > kFpNameBytes || aResponse == nullptr)
    return Refuse(kName);
  Request request(kRename);
  uint8_t* p = request.params();
  p[0] = aSlot;
  // Request layout here: byte 6 is the slot, byte 7 is the fixed value 0x01, byte 8 is the name
  // length, and the name starts at byte 9.
  p[1] = 0x01;
  p[2] = static_cast<uint8_t>(aNameLen);
  std::memcpy(p + 3, aName, aNameLen);  // bytes 37 and 38 stay zero
  return Exchange(kName, aDiskLetter, kRename, request, aResponse);
}

unsigned Delete_Fingerprint(char aDiskLetter, unsigned char aSlot, ResponsePacket* aResponse) {
  static const char* const kName = "Delete_Fingerprint";
  if (!IsDriveLetter(aDiskLetter) || aResponse == nullptr) return Refuse(kName);
  Request request(kDelete);
  request.params()[0] = aSlot;
  return Exchange(kName, aDiskLetter, kDelete, request, aResponse);
}

unsigned GetFPErrorCount(char aDiskLetter, int* aCount, ResponsePacket* aResponse) {
  static const char* const kName = "GetFPErrorCount";
  // aCount is checked first. ExchangePlain checks the letter and the record, so any of the three
  // being bad returns kErrBadParam.
  if (aCount == nullptr) return Refuse(kName);
  const unsigned result = ExchangePlain(kName, aDiskLetter, kErrorCount, aResponse);
  // The count is taken from the answer's status field and written only on success; on a CRC
  // mismatch *aCount is left unchanged.
  if (result == kErrSuccess) *aCount = aResponse->CMDExecuteStatus;
  return result;
}

unsigned GetDEK(char aDiskLetter, bool aForm, ResponsePacket* aResponse) {
  static const char* const kName = "GetDEK";
  if (!IsDriveLetter(aDiskLetter) || aResponse == nullptr) return Refuse(kName);
  Request request(kGetDek);
  // The flag becomes one parameter byte: 1 when set, 0 when not.
  request.params()[0] = aForm ? 1 : 0;
  return Exchange(kName, aDiskLetter, kGetDek, request, aResponse);
}

unsigned Set_FP_ID(char aDiskLetter, const unsigned char* aId, ResponsePacket* aResponse) {
  static const char* const kName = "Set_FP_ID";
  if (!IsDriveLetter(aDiskLetter) || aId == nullptr || aResponse == nullptr) return Refuse(kName);
  Request request(kSetFpId);
  // Exactly kFpIdBytes bytes are read from aId, so the caller's buffer must be at least that long.
  std::memcpy(request.params(), aId, kFpIdBytes);
  return Exchange(kName, aDiskLetter, kSetFpId, request, aResponse);
}

unsigned Get_FP_ID(char aDiskLetter, unsigned char* aId, ResponsePacket* aResponse) {
  static const char* const kName = "Get_FP_ID";
  if (!IsDriveLetter(aDiskLetter) || aId == nullptr || aResponse == nullptr) return Refuse(kName);
  ReaderOptions options;
  // The 200 ms pause is added on top of TransparentRead's own 50 ms before the first poll.
  options.pauseBeforeReadMs = kFpIdPauseMs;
  options.fpIdTexts = true;
  // The ID is copied out of the raw block before the CRC check, so aId is filled even when the
  // call returns kErrCheckFailed.
  options.onBlock = [aId](const uint8_t* block) { std::memcpy(aId, block + kIdOffset, kFpIdBytes); };
  Request request(kGetFpId);
  return Exchange(kName, aDiskLetter, kGetFpId, request, aResponse, options);
}

unsigned OpenAllLetter(char aDiskLetter) { return AllUnits("OpenAllLetter", aDiskLetter, 0x01); }

unsigned CloseAllLetter(char aDiskLetter) {
  // Only the close-all call also logs the refusal text when the bridge rejects the command.
  return AllUnits("CloseAllLetter", aDiskLetter, 0x02, text::kSwitchRefused);
}

unsigned TransferOfAuthority(char aDiskLetter) {
  static const char* const kName = "TransferOfAuthority";
  if (!IsDriveLetter(aDiskLetter)) return Refuse(kName);
  // Only initialisation is checked; FPModuleState is neither required nor changed by this call.
  if (IsInit() == 0) return kErrNoInit;
  uint8_t block[kBlock] = {};
  block[0] = 0xFF;
  block[1] = 0x0E;
  Encipher(block, kBlock);
  // Size code 0 sends one 512-byte block, written without the transparent transfer header or a
  // CRC.
  const unsigned result = Send(aDiskLetter, TransparentWriteBlock(0), 0, kBlock, block);
  if (result != 0) {
    MyPrintLogW(1, kName, text::kTransferError, static_cast<int>(result), Shown(aDiskLetter));
    // As with the channel switch, any send failure becomes kErrCheckFailed; the pass-through
    // result appears only in the log.
    return kErrCheckFailed;
  }
  return kErrSuccess;
}
