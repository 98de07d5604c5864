// The secure unit: unlock and lock in one call, the authorised switch, the hidden block and the
// data-encryption key.
#include <chrono>
#include <cstring>

#include "AES/SecureClear.h"
#include "Clock/Clock.h"
#include "Deploy/Deployment.h"
#include "ExportSupport.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "State.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {
namespace {

// Starts from the form's command block and overwrites bytes 5 and 7, so hidden-block reads and
// writes share those two bytes whatever form they start from.
std::array<uint8_t, 16> HiddenBlock(const Form& form) {
  std::array<uint8_t, 16> cdb = BlockOf(form);
  cdb[5] = 0x01;
  cdb[7] = 0x02;
  return cdb;
}

}  // namespace

// Returns the first failing result of Precheck or SendPayload. The payload is the selector, then
// the action, then the challenge from LastChallenge in reverse. For a 32-byte challenge, byte 31
// lands at p[2] and byte 0 lands at p[33].
unsigned SwitchDiskForAuthKey(const Target& t, unsigned char unitSelector, unsigned char action) {
  if (const unsigned r = Precheck(t, true); r != kErrSuccess) return r;
  // A local copy, taken before the send, so the bytes sent are the challenge as it stood on entry.
  const std::array<unsigned char, 32> handed = LastChallenge();
  return SendPayload(t, cmd::kSwitchDisk, kPayload - 4, [&](uint8_t* p) {
    p[0] = unitSelector;
    p[1] = action;
    // The challenge goes back in the order the bridge's answer carried it.
    for (size_t k = 0; k < handed.size(); ++k) p[2 + k] = handed[handed.size() - 1 - k];
  });
}

// Accepts 0 to 508 bytes. A zero length still sends an encrypted payload, with nothing copied into
// it.
unsigned WriteSecurityHidden(const Target& t, const unsigned char* data, int length) {
  if (const unsigned r = Precheck(t, data != nullptr && length >= 0 && length <= 508); r != kErrSuccess) return r;
  // The command is assembled here from the patched hidden block: direction 0, a data length of
  // kPayload and Crypto::Enc for the outgoing payload.
  Command command;
  command.cdb = HiddenBlock(form::kHiddenWrite);
  command.direction = 0;
  command.dataLength = kPayload;
  command.crypto = Crypto::Enc;
  return SendPayload(t, command, kPayload - 4,
                     [&](uint8_t* p) { std::memcpy(p, data, static_cast<size_t>(length)); });
}

// Reads the hidden block with decryption and with the signature check turned off. It copies
// kPayload bytes into block, so block must hold at least that many.
unsigned ReadSecurityHidden(const Target& t, unsigned char* block) {
  if (const unsigned r = Precheck(t, block != nullptr); r != kErrSuccess) return r;
  Command command;
  command.cdb = HiddenBlock(form::kHiddenRead);
  command.direction = 1;
  command.dataLength = kPayload;
  command.crypto = Crypto::Dec;
  command.checkSignature = false;
  Payload answer;
  const ClearedOnExit clear("ReadSecurityHidden", answer.data(), answer.size());  // it holds the disk password
  // When the read fails, the function returns before block is touched.
  if (const unsigned r = ReadPayload(t, command, answer); r != kErrSuccess) return r;
  std::memcpy(block, answer.data(), kPayload);
  return kErrSuccess;
}

// The status is the little-endian 32-bit value in answer bytes 8 to 11, whichever path read it:
// bytes 01 02 03 04 give 0x04030201. The deployment's DEK form chooses between a plain 20-byte
// read and a decrypted full-payload read.
unsigned GetStatus(const Target& t, unsigned* status) {
  if (const unsigned r = Precheck(t, status != nullptr); r != kErrSuccess) return r;
  Command command;
  command.cdb = BlockOf(form::kSecureStatus);
  command.direction = 1;
  // Zeroed, so the bytes that the 20-byte path does not fill stay zero.
  Payload answer{};
  if (deploy::Get().dekForm == deploy::Settings::DekForm::Program) {
    // 0x14 is 20, the same count as dataLength. In this form the answer comes back unencrypted
    // through t.Send. Any nonzero send result is logged and reported as kErrInvalidData rather
    // than passed on.
    command.cdb[8] = 0x14;
    command.dataLength = 20;
    const unsigned result = t.Send(command, answer.data());
    if (result != 0) {
      t.LogReadError(result);
      return kErrInvalidData;
    }
  } else {
    command.cdb[8] = 0x20;
    command.dataLength = kPayload;
    command.crypto = Crypto::Dec;
    if (const unsigned r = ReadPayload(t, command, answer); r != kErrSuccess) return r;
  }
  *status = uint32_t{answer[8]} | (uint32_t{answer[9]} << 8) | (uint32_t{answer[10]} << 16) |
            (uint32_t{answer[11]} << 24);
  return kErrSuccess;
}

// The key length depends on the deployment's DEK form. The Program form sends 20 bytes plainly
// through t.Send. Every other form sends kPayload - 4 bytes encrypted through SendPayload. key
// must hold the count for the active form.
unsigned SetDEK(const Target& t, const unsigned char* key) {
  if (const unsigned r = Precheck(t, key != nullptr); r != kErrSuccess) return r;
  Command command;
  command.cdb = BlockOf(form::kDataKeySet);
  command.direction = 0;
  if (deploy::Get().dekForm == deploy::Settings::DekForm::Program) {
    command.cdb[8] = 0x14;
    command.dataLength = 20;
    // The key goes through a local copy. SecureClear wipes it right after the send, before the
    // result is checked, so the copy is wiped on failure too.
    unsigned char clear[20];
    std::memcpy(clear, key, sizeof clear);
    const unsigned result = t.Send(command, clear);
    SecureClear(clear, sizeof clear);
    if (result != 0) {
      t.LogReadError(result);
      return kErrInvalidData;
    }
    return kErrSuccess;
  }
  // Every DEK form other than Program reaches this encrypted payload path.
  command.dataLength = kPayload;
  command.crypto = Crypto::Enc;
  return SendPayload(t, command, kPayload - 4, [&](uint8_t* p) { std::memcpy(p, key, kPayload - 4); });
}

}  // namespace ardeno::op

namespace {

using namespace ardeno;

// WaitForUnitKind compares these kinds against the low nibble of a unit's attribute. Its 200
// rounds of 100 ms give about 20 s of pauses, plus the time the scans take.
constexpr unsigned kKindPublic = 2;
constexpr unsigned kKindSecure = 4;
constexpr int kWaitRounds = 200;

// Waits for some letter of the disk to show a unit of the given kind: 0 when one does, 2 after
// 200 rounds of 100 ms. The scan and the letters' queries log under `name`.
unsigned WaitForUnitKind(const char* name, unsigned kind, unsigned driveType, unsigned devType) {
  for (int round = 0; round < kWaitRounds; ++round) {
    char letters[256] = {};
    unsigned count = sizeof letters;
    if (op::EnumArdenoDevByLetter(name, letters, &count, driveType, devType) == kErrSuccess) {
      // Letters whose LUN or unit record cannot be read are skipped, not treated as a failure. The
      // first match ends the wait.
      for (unsigned i = 0; i < count; ++i) {
        unsigned char lun = 0;
        ArdenoUSBDevLunInfo unit{};
        const Target shown = Target::Letter(letters[i], name);
        if (op::GetLun(shown, &lun) == kErrSuccess && op::GetPartInfo(shown, lun, &unit) == kErrSuccess &&
            (unit.attribute & 0x0F) == kind)
          return kErrSuccess;
      }
    }
    // The pause follows every round, including one where the letter scan itself failed.
    plat::SleepFor(std::chrono::milliseconds(100));
  }
  return kErrTimeout;
}

void LogStep(const char* name, const wchar_t* text, unsigned result) {
  MyPrintLogW(1, name, text, static_cast<int>(result));
}

}  // namespace

extern "C" {

// The steps run in order: log in on the given letter, read the device id, switch with selector 255
// and action 1, then find the letter again by id within 20 s. Next it reads the user record there
// and waits for a secure unit. Any failure after login logs its step, logs the user out and
// rereads info before returning that step's result.
unsigned ARDENO_CALL UnlockSecurityPartByLetterA_ArdenoAPI(char aDiskLetter, const char* user, const char* password,
                                                          ArdenoDevUserInfo* info, unsigned aDriveType,
                                                          unsigned aDevType) {
  const char* name = "UnlockSecurityPartByLetterA_ArdenoAPI";
  const Target original = Target::Letter(aDiskLetter, name);
  if (const unsigned r = Precheck(original, user != nullptr && password != nullptr && info != nullptr);
      r != kErrSuccess)
    return r;
  // A failed login returns at once, leaving info untouched and nothing to undo.
  unsigned result = op::Login(original, user, password);
  if (result != kErrSuccess) {
    LogStep(name, lt::kStepLogin, result);
    return result;
  }
  // After the switch the disk comes back, perhaps under another letter.
  char letter = aDiskLetter;
  unsigned deviceId = 0;
  if ((result = op::GetDevId(original, &deviceId)) != kErrSuccess) {
    LogStep(name, lt::kStepDevId, result);
  } else if ((result = op::SwitchDisk(original, 255, 1)) != kErrSuccess) {
    LogStep(name, lt::kStepSwitch, result);
  } else if ((result = op::FindDevByLetter(name, deviceId, &letter, 20)) != kErrSuccess) {
    LogStep(name, lt::kStepFind, result);
  } else {
    // Zeroed first, so any fields GetUserInfo does not fill read as zero.
    std::memset(info, 0, sizeof *info);
    if ((result = op::GetUserInfo(Target::Letter(letter, name), user, info)) != kErrSuccess) {
      LogStep(name, lt::kStepUserInfo, result);
    } else if (info->loginState != 1) {
      return kErrSuccess;
    } else if ((result = WaitForUnitKind(name, kKindSecure, aDriveType, aDevType)) != kErrSuccess) {
      LogStep(name, lt::kStepFindSecure, result);
    } else {
      return kErrSuccess;
    }
  }
  // Never leave the user logged in after a failed unlock.
  const Target found = Target::Letter(letter, name);
  op::Logout(found, user);
  op::GetUserInfo(found, user, info);
  return result;
}

// Reads the device id, switches with action 2 and finds the letter again. It then reads the user
// record into info before logging out, so info shows the state from before logout. A failure up to
// the find returns without logging out. Otherwise the result is that of waiting for a public unit.
unsigned ARDENO_CALL LockSecurityPartByLetterA_ArdenoAPI(char aDiskLetter, const char* user, ArdenoDevUserInfo* info,
                                                        unsigned aDriveType, unsigned aDevType) {
  const char* name = "LockSecurityPartByLetterA_ArdenoAPI";
  const Target original = Target::Letter(aDiskLetter, name);
  if (const unsigned r = Precheck(original, user != nullptr && info != nullptr); r != kErrSuccess) return r;
  char letter = aDiskLetter;
  unsigned deviceId = 0;
  unsigned result = op::GetDevId(original, &deviceId);
  if (result == kErrSuccess) result = op::SwitchDisk(original, 255, 2);
  if (result == kErrSuccess) result = op::FindDevByLetter(name, deviceId, &letter, 20);
  if (result != kErrSuccess) return result;
  std::memset(info, 0, sizeof *info);
  const Target found = Target::Letter(letter, name);
  op::GetUserInfo(found, user, info);
  op::Logout(found, user);
  return WaitForUnitKind(name, kKindPublic, aDriveType, aDevType);
}

}  // extern "C"
