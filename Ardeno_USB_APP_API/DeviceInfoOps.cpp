// Device identity, the initialisation handshake, capacities, LEDs, resets and configuration areas.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Func/DulkConvert.h"
#include "Func/MyFunc.h"
#include "Identity.h"
#include "Log/MyLog.h"
#include "State.h"
#include "LogTexts.h"
#include "Operations.h"
#include "Platform.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {
namespace {

// Guards g_lastChallenge, which GetRandomData writes and LastChallenge reads.
std::mutex g_challengeMutex;
// The byte-reversed challenge from the latest successful GetRandomData, or all zeros before one
// succeeds.
std::array<unsigned char, 32> g_lastChallenge{};

// A 32-bit little-endian value from bytes 0-3 of an answer.
unsigned ReadValue(const Target& t, const Command& command, unsigned* value) {
  // Runs with the default needsInit, so an uninitialised library gives 14 after the argument
  // check.
  if (const unsigned r = Precheck(t, value != nullptr); r != kErrSuccess) return r;
  Payload answer;
  if (const unsigned r = ReadPayload(t, command, answer); r != kErrSuccess) return r;
  *value = LoadLittle32(answer.data());
  return kErrSuccess;
}

// The configuration types accepted by ForceRomForProduct and the NVRAM configuration calls.
// GetMediaConfInfo accepts the same set without 8.
bool IsConfigFamily(unsigned type) { return type == 4 || type == 8 || type == 16 || type == 32 || type == 512; }

// Logs every byte of a command block, then the "not supported" text.
void LogBlock(const Target& t, const uint8_t* cdb, size_t length) {
  for (size_t i = 0; i < length; ++i) MyPrintLogW(1, t.name(), lt::kBlockByte, static_cast<unsigned>(i), unsigned{cdb[i]});
  t.Log(lt::kScsiNotSupported);
}

// The 12- or 16-byte function block that carries the payload signature in bytes 2-5.
std::array<uint8_t, 16> SignedFunctionBlock(const Form& form) {
  // BlockOf fills the form's bytes. Bytes 2-5 are then overwritten with the signature, byte 9 with
  // 0xE0, byte 10 with the function and byte 11 with kTag. For a 12-byte form, bytes 12-15 of the
  // array are never sent, because callers pass form.cdbLength.
  std::array<uint8_t, 16> cdb = BlockOf(form);
  PutSignature(cdb.data() + 2);
  cdb[9] = 0xE0;
  cdb[10] = static_cast<uint8_t>(form.function);
  cdb[11] = kTag;
  return cdb;
}

// strnlen stops at `size`, so a field with no terminator is counted as `size` long rather than
// read past its end.
size_t FieldLength(const char* field, size_t size) { return strnlen(field, size); }

void CopyField(char* to, size_t size, const uint8_t* from, size_t wireSize) {
  // At most size - 1 bytes are copied, and the terminator follows them. For example, a 9-byte
  // vendor field copies the 8 wire bytes and puts the NUL at index 8. Zero bytes inside the wire
  // data are copied as they are.
  const size_t n = std::min(size - 1, wireSize);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

template <size_t N>
void Widen(wchar_t (&to)[N], const char* from) {
  const std::wstring wide = plat::AnsiToWide(std::string(from, strnlen(from, N)));
  // The converted text is cut to N - 1 wide characters, so the destination always ends with a
  // terminator.
  const size_t n = std::min(wide.size(), N - 1);
  std::copy_n(wide.begin(), n, to);
  to[n] = L'\0';
}

template <size_t N>
bool Narrow(char (&to)[N], const wchar_t (&from)[N], size_t maxChars) {
  // The characters are counted up to the first NUL; a source with no NUL counts as N. The call is
  // rejected when the count exceeds maxChars, or when the ANSI form needs more than N - 1 bytes,
  // as multibyte characters can.
  const size_t chars = std::find(from, from + N, L'\0') - from;
  if (chars > maxChars) return false;
  const std::string narrow = plat::WideToAnsi(std::wstring_view(from, chars));
  if (narrow.size() > N - 1) return false;
  // The destination is zero-filled before the copy, so each field is NUL-padded to its full size.
  std::memset(to, 0, N);
  std::memcpy(to, narrow.data(), narrow.size());
  return true;
}

}  // namespace

std::array<unsigned char, 32> LastChallenge() {
  std::lock_guard<std::mutex> lock(g_challengeMutex);
  return g_lastChallenge;
}

unsigned GetRandomData(const Target& t, unsigned* length, unsigned char* challenge) {
  if (const unsigned r = Precheck(t, length != nullptr && challenge != nullptr); r != kErrSuccess) return r;
  Command command = cmd::kRandomChallenge;
  // For a letter target, byte 8 of the challenge block is cleared. Handle and physical targets
  // send the table's block unchanged.
  if (t.kind() == Target::Kind::Letter) command.cdb[8] = 0;
  Payload answer;
  if (const unsigned r = ReadPayload(t, command, answer); r != kErrSuccess) return r;
  std::array<unsigned char, 32> handed{};
  // Answer bytes 2 to 33 are handed out in reverse order: handed[0] is answer[33] and handed[31]
  // is answer[2].
  for (size_t k = 0; k < handed.size(); ++k) handed[k] = answer[33 - k];
  std::copy(handed.begin(), handed.end(), challenge);
  *length = 32;
  // The challenge is stored only after a successful read, so a failed call leaves the previous one
  // in place.
  std::lock_guard<std::mutex> lock(g_challengeMutex);
  g_lastChallenge = handed;
  return kErrSuccess;
}

unsigned InitUSBDev(const Target& t, const char* flagText) {
  // The flag text fills at most bytes 0-64 of the payload.
  if (const unsigned r = Precheck(t, flagText == nullptr || strnlen(flagText, 65) <= 64); r != kErrSuccess) return r;
  unsigned length = 0;
  std::array<unsigned char, 32> challenge{};
  // Any failure while fetching the challenge is returned as 5, whatever code the fetch gave.
  if (GetRandomData(t, &length, challenge.data()) != kErrSuccess) return kErrInvalidData;
  const std::string text = flagText != nullptr ? std::string(flagText) : deploy::Get().platformFlagText;
  PayloadKey key;
  // The key is the freshly fetched 32-byte challenge, used without derivation. SendPayload applies
  // it only when the command is marked for encryption.
  key.key = challenge.data();
  key.size = 32;
  key.derive = false;
  // With 65 clear bytes, bytes 0-64 start out zeroed. The text is copied without its terminator,
  // so a text of at most 64 characters is always followed by a zero byte.
  return SendPayload(t, cmd::kHandshake, 65, [&](uint8_t* p) { std::memcpy(p, text.data(), text.size()); }, key);
}

unsigned GetUSBDevBaseInfoA(const Target& t, ArdenoUSBDevBaseInfoA* info) {
  // The size field must be exactly 64.
  if (const unsigned r = Precheck(t, info != nullptr && info->size == 64); r != kErrSuccess) return r;
  Payload answer;
  if (const unsigned r = ReadPayload(t, cmd::kBaseInfoRead, answer); r != kErrSuccess) return r;
  // The IDs arrive little-endian. For example, answer bytes 0x81 0x04 give "0481".
  std::snprintf(info->vendorId, sizeof info->vendorId, "%02X%02X", answer[1], answer[0]);
  std::snprintf(info->productId, sizeof info->productId, "%02X%02X", answer[3], answer[2]);
  // The wire layout: vendor text in bytes 4-11, product text in 12-27, serial in 28-47.
  // SetUSBDevBaseInfoA writes the same layout.
  CopyField(info->vendorText, sizeof info->vendorText, answer.data() + 4, 8);
  CopyField(info->productText, sizeof info->productText, answer.data() + 12, 16);
  CopyField(info->serialText, sizeof info->serialText, answer.data() + 28, 20);
  return kErrSuccess;
}

unsigned GetUSBDevBaseInfoW(const Target& t, ArdenoUSBDevBaseInfoW* info) {
  if (const unsigned r = Precheck(t, info != nullptr && info->size == sizeof(ArdenoUSBDevBaseInfoW)); r != kErrSuccess)
    return r;
  ArdenoUSBDevBaseInfoA narrow{};
  // Size 64 is set so that the narrow call's size check passes.
  narrow.size = 64;
  if (const unsigned r = GetUSBDevBaseInfoA(t, &narrow); r != kErrSuccess) return r;
  Widen(info->vendorId, narrow.vendorId);
  Widen(info->productId, narrow.productId);
  Widen(info->vendorText, narrow.vendorText);
  Widen(info->productText, narrow.productText);
  Widen(info->serialText, narrow.serialText);
  return kErrSuccess;
}

unsigned SetUSBDevBaseInfoA(const Target& t, const ArdenoUSBDevBaseInfoA* info) {
  const auto between = [](size_t n, size_t low, size_t high) { return n >= low && n <= high; };
  bool ok = info != nullptr && info->size == 64;
  if (ok) {
    // The IDs and serial are copied into zero-initialised buffers, so the hex and ASCII checks see
    // terminated strings of fixed length.
    char vendor[5] = {}, product[5] = {}, serial[21] = {};
    std::memcpy(vendor, info->vendorId, 4);
    std::memcpy(product, info->productId, 4);
    std::memcpy(serial, info->serialText, 20);
    // The limit passed to FieldLength is one more than each field allows, so an over-long field is
    // measured as too long. Both IDs must be exactly 4 hex characters. The three texts must be
    // non-empty and no longer than 8, 16 and 20 characters. The serial must also be ASCII.
    ok = FieldLength(info->vendorId, 5) == 4 && MyIsHexStrA(vendor) && FieldLength(info->productId, 5) == 4 &&
         MyIsHexStrA(product) && between(FieldLength(info->vendorText, 9), 1, 8) &&
         between(FieldLength(info->productText, 17), 1, 16) && between(FieldLength(info->serialText, 21), 1, 20) &&
         MyIsAsciiStrA(serial);
  }
  // A null `info` makes `ok` false, so the call returns 12 here before `info` is ever read.
  if (const unsigned r = Precheck(t, ok); r != kErrSuccess) return r;
  unsigned short vendorId = 0, productId = 0;
  StringToWord_DulkAPI(info->vendorId, 0, &vendorId);
  StringToWord_DulkAPI(info->productId, 0, &productId);
  // With 48 clear bytes, all the fields start zeroed, so a shorter text is zero-padded. For
  // example, the vendor text "ACME" fills bytes 4-7 and leaves 8-11 as zeros.
  return SendPayload(t, cmd::kBaseInfoWrite, 48, [&](uint8_t* p) {
    // The IDs are written low byte first, matching how GetUSBDevBaseInfoA reads them.
    p[0] = static_cast<uint8_t>(vendorId);
    p[1] = static_cast<uint8_t>(vendorId >> 8);
    p[2] = static_cast<uint8_t>(productId);
    p[3] = static_cast<uint8_t>(productId >> 8);
    std::memcpy(p + 4, info->vendorText, FieldLength(info->vendorText, 8));
    std::memcpy(p + 12, info->productText, FieldLength(info->productText, 16));
    std::memcpy(p + 28, info->serialText, FieldLength(info->serialText, 20));
  });
}

unsigned SetUSBDevBaseInfoW(const Target& t, const ArdenoUSBDevBaseInfoW* info) {
  // The initialisation check is left to SetUSBDevBaseInfoA, which this call ends in.
  if (const unsigned r = Precheck(t, info != nullptr && info->size == sizeof(ArdenoUSBDevBaseInfoW), false);
      r != kErrSuccess)
    return r;
  ArdenoUSBDevBaseInfoA narrow{};
  narrow.size = 64;
  // The character limits are the ones the narrow call enforces. Each field is checked again there
  // after conversion.
  if (!Narrow(narrow.vendorId, info->vendorId, 4) || !Narrow(narrow.productId, info->productId, 4) ||
      !Narrow(narrow.vendorText, info->vendorText, 8) || !Narrow(narrow.productText, info->productText, 16) ||
      !Narrow(narrow.serialText, info->serialText, 20)) {
    t.Log(lt::kBadParam2);
    return kErrBadParam;
  }
  return SetUSBDevBaseInfoA(t, &narrow);
}

unsigned GetDevId(const Target& t, unsigned* id) { return ReadValue(t, cmd::kDeviceId, id); }

unsigned GetLun(const Target& t, unsigned char* lun) {
  if (const unsigned r = Precheck(t, lun != nullptr); r != kErrSuccess) return r;
  Payload answer;
  if (const unsigned r = ReadPayload(t, cmd::kLunNumber, answer); r != kErrSuccess) return r;
  *lun = answer[0];
  return kErrSuccess;
}

unsigned GetTotalUserCap(const Target& t, unsigned* value) { return ReadValue(t, cmd::kTotalUserCapacity, value); }
unsigned GetMaxPartsCap(const Target& t, unsigned* value) { return ReadValue(t, cmd::kMaxPartitionCapacity, value); }
unsigned GetPowerONTime(const Target& t, unsigned* value) { return ReadValue(t, cmd::kPowerOnTime, value); }

unsigned ControlLED(const Target& t, unsigned char value) {
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  // Only byte 0 carries the value. With no clear bytes, the rest of the payload stays random.
  return SendPayload(t, cmd::kLed, 0, [&](uint8_t* p) { p[0] = value; });
}

unsigned ResetDev(const Target& t) {
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  return SendPayload(t, cmd::kReset, 0, nullptr);
}

unsigned ClearProductFlag(const Target& t, int flag) {
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  // A flag of 0 sends 1, and any other flag sends 0.
  return SendPayload(t, cmd::kProductFlag, 0, [&](uint8_t* p) { p[0] = flag == 0 ? 1 : 0; });
}

unsigned GenerateDataKey(const Target& t, int enable, unsigned value) {
  // Both `enable` and `value` must be nonzero. No initialisation is needed.
  if (const unsigned r = Precheck(t, enable != 0 && value != 0, false); r != kErrSuccess) return r;
  std::array<uint8_t, 16> cdb = BlockOf(form::kDataKeyGeneration);
  cdb[12] = 0x02;
  cdb[14] = kTag;
  Payload payload{};
  // The value goes little-endian into bytes 32-35 of a random payload. There is no signature and
  // no encryption, and it is sent with direction 0.
  GenerateRand(payload.data(), kPayload);
  payload[32] = static_cast<uint8_t>(value);
  payload[33] = static_cast<uint8_t>(value >> 8);
  payload[34] = static_cast<uint8_t>(value >> 16);
  payload[35] = static_cast<uint8_t>(value >> 24);
  const unsigned result = t.Send(cdb.data(), 16, 0, kPayload, payload.data());
  if (result != 0) t.Log(lt::kScsiNotSupported);
  return result;
}

unsigned ForceRomForProduct(const Target& t, unsigned type) {
  // A type of 0 returns 12. Any other type outside the configuration family returns
  // kErrNotSupported, and only then is initialisation checked.
  if (const unsigned r = Precheck(t, type != 0, false); r != kErrSuccess) return r;
  if (!IsConfigFamily(type)) return kErrNotSupported;
  if (!IsInitialised()) return kErrNoInit;
  unsigned char status = 0;
  if (const unsigned read = ReadFirmwareStatus(t, type, &status); read != kErrSuccess) return read;
  // The low three bits of the status byte are used. States 1 and 4-7 force ROM mode. States 0, 2
  // and 3 are only logged, and the call still returns 0.
  const int state = status & 0x07;
  if (state == 1 || state >= 4) {
    const auto cdb = SignedFunctionBlock(form::kForceRom);
    const unsigned result = t.Send(cdb.data(), form::kForceRom.cdbLength, 2, 0, nullptr);
    if (result != 0) {
      MyPrintLogW(1, t.name(), lt::kRomRefused, static_cast<int>(result));
      return result;
    }
  } else {
    MyPrintLogW(1, t.name(), lt::kRomNotEligible, state);
  }
  return kErrSuccess;
}

unsigned ForceHardwareReset(const Target& t) {
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  const auto cdb = SignedFunctionBlock(form::kHardwareReset);
  const unsigned result = t.Send(cdb.data(), form::kHardwareReset.cdbLength, 2, 0, nullptr);
  // LogBlock logs all 16 array bytes, even when the form is 12 bytes long.
  if (result != 0) LogBlock(t, cdb.data(), cdb.size());
  return result;
}

unsigned GetNvramInfo(const Target& t, unsigned char* out, unsigned type) {
  if (const unsigned r = Precheck(t, out != nullptr, false); r != kErrSuccess) return r;
  // Types other than 1 and 2 return 0 without sending anything, and `out` is left untouched.
  if (type != 1 && type != 2) return kErrSuccess;
  std::array<uint8_t, 16> cdb = BlockOf(form::kNvramInfo);
  cdb[4] = 0xFF;
  cdb[7] = 0x01;
  // Reads form::kNvramInfo.maxLength bytes into `out`, so the caller's buffer must hold that many.
  const unsigned result = t.Send(cdb.data(), form::kNvramInfo.cdbLength, 1, form::kNvramInfo.maxLength, out);
  if (result != 0) t.Log(lt::kScsiNotSupported);
  return result;
}

unsigned GetMediaConfInfo(const Target& t, unsigned type, unsigned index, unsigned length, unsigned char* out) {
  if (const unsigned r = Precheck(t, out != nullptr && length <= kPayload && index <= 0xFF); r != kErrSuccess)
    return r;
  // Unsupported types return 0 without sending, leaving `out` unchanged.
  if (type != 4 && type != 16 && type != 32 && type != 512) return kErrSuccess;
  std::array<uint8_t, 16> cdb = BlockOf(form::kMediaConfRead);
  cdb[2] = static_cast<uint8_t>(index);
  cdb[7] = 0x02;
  cdb[9] = 0xE0;
  cdb[10] = static_cast<uint8_t>(form::kMediaConfRead.function);
  cdb[11] = kTag;
  Payload answer{};
  const unsigned result = t.Send(cdb.data(), 16, 1, kPayload, answer.data());
  if (result != 0) {
    t.Log(lt::kScsiNotSupported);
    return result;
  }
  // The answer buffer was zeroed, so any part the device did not fill is copied out as zeros.
  std::memcpy(out, answer.data(), length);
  return kErrSuccess;
}

namespace {
unsigned NvramConfig(const Target& t, bool write, unsigned type, unsigned selector1, unsigned selector2,
                     unsigned length, unsigned char* data) {
  // The length must be nonzero and fit both the form's limit and the platform's transfer limit.
  // Each selector must fit in one byte.
  const bool ok = data != nullptr && length != 0 && length <= form::kMaxConfLength && length <= plat::kMaxScsiTransfer &&
                  selector1 <= 0xFF && selector2 <= 0xFF;
  if (const unsigned r = Precheck(t, ok, false); r != kErrSuccess) return r;
  if (!IsConfigFamily(type)) return kErrNotSupported;
  if (!IsInitialised()) return kErrNoInit;
  const Form& form = write ? form::kNvramConfWrite : form::kNvramConfRead;
  std::array<uint8_t, 16> cdb = BlockOf(form);
  cdb[2] = static_cast<uint8_t>(selector1);
  cdb[3] = static_cast<uint8_t>(selector2);
  // The length goes big-endian into bytes 7-8: for example, 512 becomes 02 00.
  cdb[7] = static_cast<uint8_t>(length >> 8);
  cdb[8] = static_cast<uint8_t>(length);
  cdb[9] = 0xE0;
  cdb[10] = static_cast<uint8_t>(form.function);
  cdb[11] = kTag;
  // The direction comes from the form, so the same block layout both writes and reads `data`.
  const unsigned result = t.Send(cdb.data(), form.cdbLength, form.direction, length, data);
  if (result != 0) LogBlock(t, cdb.data(), cdb.size());
  return result;
}
}  // namespace

unsigned SetNVRAMConfInfo(const Target& t, unsigned type, unsigned selector1, unsigned selector2, unsigned length,
                          const unsigned char* data) {
  // The sender only reads a buffer it sends, so the const is kept in fact.
  return NvramConfig(t, true, type, selector1, selector2, length, const_cast<unsigned char*>(data));
}

unsigned GetNVRAMConfInfo(const Target& t, unsigned type, unsigned selector1, unsigned selector2, unsigned length,
                          unsigned char* data) {
  return NvramConfig(t, false, type, selector1, selector2, length, data);
}

unsigned GetFwVersionA(const Target& t, unsigned length, char* out) {
  // The first `length` bytes of the answer are copied; no terminator is added.
  if (const unsigned r = Precheck(t, out != nullptr && length >= 32 && length <= kPayload); r != kErrSuccess) return r;
  Payload answer;
  if (const unsigned r = ReadPayload(t, cmd::kFirmwareVersion, answer); r != kErrSuccess) return r;
  std::memcpy(out, answer.data(), length);
  return kErrSuccess;
}

unsigned GetFwVersionW(const Target& t, unsigned length, wchar_t* out) {
  if (const unsigned r = Precheck(t, out != nullptr && length >= 32 && length <= kPayload); r != kErrSuccess) return r;
  char record[32];
  // Only 32 bytes are read. Exactly 32 wide characters are written, however large `length` is, and
  // no terminator is added.
  if (const unsigned r = GetFwVersionA(t, 32, record); r != kErrSuccess) return r;
  // Byte by byte, so that the 32 record bytes give at most 32 characters.
  for (size_t i = 0; i < sizeof record; ++i) {
    const std::wstring c = plat::AnsiToWide(std::string_view(record + i, 1));
    // A byte that does not convert to exactly one wide character becomes '?'.
    out[i] = c.size() == 1 ? c[0] : L'?';
  }
  return kErrSuccess;
}

unsigned GetDevPSNA(const Target& t, unsigned* length, char* psn) {
  if (const unsigned r = Precheck(t, length != nullptr && psn != nullptr); r != kErrSuccess) return r;
  Payload answer;
  if (const unsigned r = ReadPayload(t, cmd::kPsnRead, answer); r != kErrSuccess) return r;
  *length = (*length & 0xFFFF0000u) | (unsigned{answer[0]} | (unsigned{answer[1]} << 8));
  // Bytes 2-21 are copied whatever length the device reports.
  std::memcpy(psn, answer.data() + 2, 20);
  return kErrSuccess;
}

unsigned GetDevPSNW(const Target& t, unsigned* length, wchar_t* psn) {
  if (const unsigned r = Precheck(t, length != nullptr && psn != nullptr); r != kErrSuccess) return r;
  // Starting at 0 keeps the high half clear, so only the reported length is tested below.
  unsigned reported = 0;
  char narrow[20];
  if (GetDevPSNA(t, &reported, narrow) != kErrSuccess) {
    t.LogNamingTarget(lt::kPsnReadFailedHandle, lt::kPsnReadFailedLetter);
    return kErrInvalidData;
  }
  // Only a reported length of 20 is accepted.
  if ((reported & 0xFFFF) != 20) {
    t.LogNamingTarget(lt::kPsnLengthHandle, lt::kPsnLengthLetter);
    return kErrInvalidData;
  }
  // Each byte is zero-extended to a wide character without locale conversion. No terminator is
  // written.
  for (size_t i = 0; i < sizeof narrow; ++i) psn[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
  *length = 20;
  return kErrSuccess;
}

unsigned SetDevPSNA(const Target& t, unsigned length, const char* psn) {
  if (const unsigned r = Precheck(t, psn != nullptr && length == 20); r != kErrSuccess) return r;
  // Bytes 0-79 start zeroed. The length 20 goes into bytes 0-1 as a little-endian 16-bit value,
  // and the serial into bytes 2-21.
  return SendPayload(t, cmd::kPsnWrite, 80, [&](uint8_t* p) {
    p[0] = 20;
    p[1] = 0;
    std::memcpy(p + 2, psn, 20);
  });
}

unsigned SetDevPSNW(const Target& t, unsigned length, const wchar_t* psn) {
  // The initialisation check is left to SetDevPSNA, which this call ends in.
  if (const unsigned r = Precheck(t, psn != nullptr && length == 20, false); r != kErrSuccess) return r;
  char narrow[20];
  for (size_t i = 0; i < 20; ++i) {
    // The serial number is ASCII: each character must fit one byte.
    if (static_cast<unsigned>(psn[i]) > 0x7F) {
      t.LogBadParam();
      return kErrBadParam;
    }
    narrow[i] = static_cast<char>(psn[i]);
  }
  return SetDevPSNA(t, 20, narrow);
}

}  // namespace ardeno::op
