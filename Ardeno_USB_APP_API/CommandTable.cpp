/*
 * Implements Target, which sends each command block to one of three pass-through senders by its
 * kind (an open handle, a drive letter or a physical index), and words every log record so that it
 * names that target. The payload helpers are built on it. SendPayload builds a payload in this
 * order: random filler, a zeroed prefix, the caller's fields, the 4-byte signature in the last
 * four bytes, then optional encryption, and sends it through Target::Send. ReadPayload reverses
 * this: it reads into a zeroed buffer, decrypts when the command says so, and checks the
 * signature. Both helpers take the signature and the command key table from deploy::Get().
 */
#include "CommandTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>

#include "AES/SecureClear.h"
#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "SCSI/SCSI.h"
#include "State.h"

namespace lt = ardeno::logtext;

namespace ardeno {

bool Target::Valid() const {
  switch (kind_) {
    case Kind::Handle:
      return handle_ != nullptr;
    case Kind::Letter:
      // The cast to unsigned char keeps std::isalpha defined for negative char values. A Physical
      // index is never rejected here, so a bad index only shows up as a failed Send.
      return std::isalpha(static_cast<unsigned char>(letter_)) != 0;
    case Kind::Physical:
      return true;
  }
  // Reached only for a kind value outside the enumeration.
  return false;
}

unsigned Target::Send(const uint8_t* cdb, uint8_t cdbLength, uint8_t direction, uint32_t dataLength,
                      void* data) const {
  switch (kind_) {
    case Kind::Handle:
      return CSCSI::SendCmd2(handle_, cdb, cdbLength, direction, dataLength, data);
    case Kind::Letter:
      return CSCSI::SendCmd(letter_, cdb, cdbLength, direction, dataLength, data);
    case Kind::Physical:
      return CSCSI::SendCmd(index_, cdb, cdbLength, direction, dataLength, data);
  }
  // A kind outside the enumeration answers 1, the same as a failed pass-through.
  return 1;
}

void Target::LogBadParam() const { MyPrintLogW(1, name_, lt::kBadParam); }

void Target::LogReadError(unsigned code) const {
  switch (kind_) {
    case Kind::Handle:
      // The handle is shown by converting its pointer value to int, so on a 64-bit build only the
      // low 32 bits appear.
      MyPrintLogW(1, name_, lt::kReadErrorHandle, static_cast<int>(code),
                  static_cast<int>(reinterpret_cast<intptr_t>(handle_)));
      break;
    case Kind::Letter:
      MyPrintLogW(1, name_, lt::kReadErrorLetter, static_cast<int>(code),
                  static_cast<wint_t>(static_cast<unsigned char>(letter_)));
      break;
    case Kind::Physical:
      MyPrintLogW(1, name_, lt::kReadErrorPhysical, static_cast<int>(code), static_cast<int>(index_));
      break;
  }
}

void Target::Log(const wchar_t* text) const { MyPrintLogW(1, name_, text); }

void Target::LogNamingTarget(const wchar_t* handleText, const wchar_t* letterText) const {
  switch (kind_) {
    case Kind::Handle:
      MyPrintLogW(1, name_, handleText, static_cast<int>(reinterpret_cast<intptr_t>(handle_)));
      break;
    case Kind::Letter:
      MyPrintLogW(1, name_, letterText, static_cast<wint_t>(static_cast<unsigned char>(letter_)));
      break;
    case Kind::Physical:
      // A physical drive reuses the handle text, whose single %d then receives the index.
      MyPrintLogW(1, name_, handleText, static_cast<int>(index_));
      break;
  }
}

std::wstring Target::Who() const {
  // 48 wide characters hold the longest form: "aPhyDevIndex = " (15 characters), up to 11
  // characters of a signed int, and the terminator.
  wchar_t text[48];
  switch (kind_) {
    case Kind::Handle:
      std::swprintf(text, 48, L"aHandle = %d", static_cast<int>(reinterpret_cast<intptr_t>(handle_)));
      break;
    case Kind::Letter:
      std::swprintf(text, 48, L"aDiskLetter = %lc", static_cast<wint_t>(static_cast<unsigned char>(letter_)));
      break;
    case Kind::Physical:
      std::swprintf(text, 48, L"aPhyDevIndex = %d", static_cast<int>(index_));
      break;
  }
  return text;
}

void Target::LogLockStatus(int byte0, int byte1) const {
  switch (kind_) {
    case Kind::Handle:
      MyPrintLogW(1, name_, lt::kLockStatusHandle, byte0, byte1, static_cast<int>(reinterpret_cast<intptr_t>(handle_)));
      break;
    case Kind::Letter:
      MyPrintLogW(1, name_, lt::kLockStatusLetter, byte0, byte1,
                  static_cast<wint_t>(static_cast<unsigned char>(letter_)));
      break;
    case Kind::Physical:
      MyPrintLogW(1, name_, lt::kLockStatusHandle, byte0, byte1, static_cast<int>(index_));
      break;
  }
}

// The bad-parameter check comes first, so a call with bad arguments gets 12 (logged) even when the
// library is not initialised.
unsigned Precheck(const Target& target, bool argumentsOk, bool needsInit) {
  if (!target.Valid() || !argumentsOk) {
    target.LogBadParam();
    return kErrBadParam;
  }
  if (needsInit && !IsInitialised()) return kErrNoInit;
  return kErrSuccess;
}

// The signature is stored little-endian: for example, 0x11223344 is written as 44 33 22 11.
void PutSignature(uint8_t* at) {
  const uint32_t s = deploy::Get().payloadSignature;
  at[0] = static_cast<uint8_t>(s);
  at[1] = static_cast<uint8_t>(s >> 8);
  at[2] = static_cast<uint8_t>(s >> 16);
  at[3] = static_cast<uint8_t>(s >> 24);
}

bool HasSignature(const uint8_t* at) {
  uint8_t expected[4];
  // The expected bytes are rebuilt through PutSignature, so the check uses the same byte order as
  // the writer.
  PutSignature(expected);
  return std::memcmp(at, expected, 4) == 0;
}

// SendPayload and ReadPayload pass 512 as the length of this table.
const unsigned char* KeyTable() { return deploy::Get().commandKeyTable.data(); }

unsigned SendPayload(const Target& target, const Command& command, size_t clearBytes,
                     const std::function<void(uint8_t* payload)>& fill, const PayloadKey& key) {
  Payload payload{};
  const ClearedOnExit clear("SendPayload", payload.data(), payload.size());  // it may carry a password
  GenerateRand(payload.data(), kPayload);
  // The zeroed prefix is capped at kPayload - 4, so it never reaches the signature slot.
  std::memset(payload.data(), 0, std::min<size_t>(clearBytes, kPayload - 4));
  // The caller's fields go in after the zeroing, so they overwrite zeros. The signature goes in
  // after the fields, so it wins over anything `fill` writes into the last four bytes.
  if (fill) fill(payload.data());
  PutSignature(payload.data() + kPayload - 4);
  if (command.crypto == Crypto::Enc) {
    if (key.key == nullptr) {
      // With no key given, the command key table is used with derivation on. A given key follows
      // its own `derive` flag. Encryption is done in place and covers the signature too.
      EncryScsiCmd(KeyTable(), 512, kPayload, payload.data(), payload.data(), 1);
    } else {
      EncryScsiCmd(key.key, key.size, kPayload, payload.data(), payload.data(), key.derive ? 1 : 0);
    }
  }
  const unsigned result = target.Send(command, payload.data());
  // Any nonzero pass-through result is logged with its code and returned as 5 (kErrInvalidData).
  if (result != 0) {
    target.LogReadError(result);
    return kErrInvalidData;
  }
  return kErrSuccess;
}

unsigned ReadPayload(const Target& target, const Command& command, Payload& answer) {
  // The buffer is zeroed first, so a short read leaves zeros rather than stale bytes.
  answer.fill(0);
  const unsigned result = target.Send(command, answer.data());
  if (command.crypto == Crypto::Dec) {
    DecryScsiCmd(KeyTable(), 512, kPayload, answer.data(), answer.data(), 1);
  }
  // The signature is checked on the decrypted bytes. When only the signature fails, the logged
  // read-error code is the send result, which is 0.
  if (result != 0 || (command.checkSignature && !HasSignature(answer.data() + kPayload - 4))) {
    target.LogReadError(result);
    return kErrInvalidData;
  }
  return kErrSuccess;
}

}  // namespace ardeno
