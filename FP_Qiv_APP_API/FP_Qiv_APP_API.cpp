// The packet frame, the transparent transfers, the readiness probe and the channel switch.
#include "FP_Qiv_APP_API.h"

#include <cctype>
#include <chrono>
#include <cstring>

#include "AES/SecureClear.h"
#include "Ardeno_USB_APP_API.h"
#include "ArdenoInternal.h"
#include "CommandForms.h"
#include "Clock/Clock.h"
#include "Func/MyFunc.h"
#include "FpInternal.h"
#include "Log/MyLog.h"
#include "SCSI/SCSI.h"

// Holds the module's readiness. The probe writes it, the channel switch clears it, and
// TransferPrecheck refuses transparent transfers while it is 0.
std::atomic<unsigned char> FPModuleState{0};

namespace fpqiv {
namespace {

// The block of the channel's commands: the transparent ones carry byte 13 = 1; byte 8 is 0 for all
// but the probe.
Cdb ChannelBlock(const ardeno::Form& form, uint8_t byte3, uint8_t byte8, uint8_t byte13) {
  // The form supplies the base block. Bytes 3, 8 and 13 and the tag at 14 are then overwritten, so
  // all five channel blocks differ only in those bytes.
  Cdb b = ardeno::BlockOf(form);
  b[3] = byte3;
  b[8] = byte8;
  b[13] = byte13;
  b[14] = ardeno::kTag;
  return b;
}

// The transfer length a packet of `length` bytes needs behind its header, or 0 when none holds it.
unsigned TransferFor(unsigned length) {
  // The 4-byte transfer header counts toward the size. A 508-byte packet needs 512, a 509-byte
  // packet needs 1024, and the 1532-byte maximum needs exactly 1536.
  const size_t needed = kTransferHeader + length;
  if (needed <= 512) return 512;
  if (needed <= 1024) return 1024;
  if (needed <= 1536) return 1536;
  return 0;
}

// The common checks of a transfer: 12 (logged), 14, 2009, else 0.
unsigned TransferPrecheck(const char* name, char letter, bool argumentsOk) {
  // The order sets which error wins: a bad argument is reported before a missing initialisation,
  // and both before a module that has not reported ready.
  if (!IsDriveLetter(letter) || !argumentsOk) {
    MyPrintLogW(1, name, text::kBadParam);
    return kErrBadParam;
  }
  if (IsInit() == 0) return kErrNoInit;
  if (FPModuleState.load() == 0) return kErrFpNotReady;
  return kErrSuccess;
}

}  // namespace

ClearOnExit::~ClearOnExit() { SecureClear(buffer_, size_); }

// Any alphabetic character passes, upper or lower case; the cast keeps negative char values out of
// isalpha.
bool IsDriveLetter(char letter) { return std::isalpha(static_cast<unsigned char>(letter)) != 0; }

void Pause(unsigned milliseconds) { plat::SleepFor(std::chrono::milliseconds(milliseconds)); }

// sizeCode is the number of 512-byte blocks minus one: 0, 1 or 2 for 512, 1024 or 1536 bytes.
Cdb TransparentWriteBlock(uint8_t sizeCode) { return ChannelBlock(ardeno::form::kChannelWrite, sizeCode, 0, 1); }
Cdb TransparentReadBlock() { return ChannelBlock(ardeno::FormOf(ardeno::cmd::kTransparentRead), 0, 0, 1); }
Cdb ModuleProbeBlock() { return ChannelBlock(ardeno::form::kModuleProbe, 0, 1, 0); }
Cdb SoftwareStateBlock() { return ChannelBlock(ardeno::form::kSoftwareState, 0, 0, 0); }
Cdb AllUnitsBlock() { return ChannelBlock(ardeno::form::kAllUnits, 0, 0, 0); }

void Encipher(uint8_t* data, unsigned length) { EncryScsiCmd(ardeno::KeyTable(), 512, length, data, data, 1); }

unsigned Send(char letter, const Cdb& cdb, uint8_t direction, unsigned length, void* data) {
  return CSCSI::SendCmd(letter, cdb.data(), static_cast<unsigned char>(cdb.size()), direction, length, data);
}

}  // namespace fpqiv

using namespace fpqiv;

// This is a bitwise CRC-16 with polynomial 0x1021 and a starting value of 0, feeding each byte
// high bit first. A null pointer yields 0, and so does a length of 0.
unsigned short Check_CRC(const unsigned char* aData, unsigned aLength) {
  unsigned crc = 0;
  if (aData == nullptr) return 0;
  for (unsigned i = 0; i < aLength; ++i) {
    crc ^= static_cast<unsigned>(aData[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return static_cast<unsigned short>(crc & 0xFFFF);
}

unsigned TransparentWrite(char aDiskLetter, const unsigned char* aPacket, unsigned aPacketLen,
                          unsigned short aResponseLen) {
  static const char* const kName = "TransparentWrite";
  // A packet length is rejected before the common checks, so an oversized packet gets the length
  // message even when the letter is also bad.
  if (aPacket != nullptr && aPacketLen > kMaxPacket) {
    MyPrintLogW(1, kName, text::kTooLong, aPacketLen);
    return kErrBadParam;
  }
  if (const unsigned r = TransferPrecheck(kName, aDiskLetter, aPacket != nullptr); r != kErrSuccess) return r;
  // This cannot return 0 here, since the length was capped at kMaxPacket just above.
  const unsigned transfer = TransferFor(aPacketLen);
  // The legacy cipher keys a block from its length and has no key for blocks beyond 512 bytes.
  if (transfer > kBlock && g_encryFlag != 0 && ardeno::EncryptionMode() == 1) {
    MyPrintLogW(1, kName, text::kNeedsXts, transfer);
    return kErrNotSupported;
  }
  uint8_t staging[kStaging] = {};
  const ClearOnExit clear(staging, sizeof staging);
  // The transfer header holds the packet length and then the expected answer length, each high
  // byte first, ahead of the packet.
  staging[0] = static_cast<uint8_t>(aPacketLen >> 8);
  staging[1] = static_cast<uint8_t>(aPacketLen);
  staging[2] = static_cast<uint8_t>(aResponseLen >> 8);
  staging[3] = static_cast<uint8_t>(aResponseLen);
  std::memcpy(staging + kTransferHeader, aPacket, aPacketLen);
  // The whole transfer is enciphered, including the zero padding after the packet.
  Encipher(staging, transfer);
  const unsigned result =
      Send(aDiskLetter, TransparentWriteBlock(static_cast<uint8_t>(transfer / kBlock - 1)), 0, transfer, staging);
  if (result != 0) MyPrintLogW(1, kName, text::kTransferError, static_cast<int>(result), Shown(aDiskLetter));
  return result;
}

unsigned TransparentRead(char aDiskLetter, unsigned char* aDest) {
  static const char* const kName = "TransparentRead";
  if (const unsigned r = TransferPrecheck(kName, aDiskLetter, aDest != nullptr); r != kErrSuccess) return r;
  // The pre-read pause and up to 30 polls 100 ms apart let the module take roughly three seconds
  // to answer before kErrTimeout.
  Pause(kPreReadPauseMs);
  uint8_t staging[kStaging];
  const ClearOnExit clear(staging, sizeof staging);
  for (int poll = 0; poll < kPolls; ++poll) {
    std::memset(staging, 0, sizeof staging);
    const unsigned result = Send(aDiskLetter, TransparentReadBlock(), 1, kBlock, staging);
    if (result != 0) {
      MyPrintLogW(1, kName, text::kTransferError, static_cast<int>(result), Shown(aDiskLetter));
      return result;
    }
    // Each polled block is copied out even when it is the no-answer marker, so after a timeout
    // aDest holds the last block read.
    std::memcpy(aDest, staging, kBlock);
    // Only the first four bytes are compared. Any block that does not start with kNoAnswer counts
    // as the answer.
    if (std::memcmp(staging, kNoAnswer, sizeof kNoAnswer) != 0) return kErrSuccess;
    Pause(kPollPauseMs);
  }
  MyPrintLogW(1, kName, text::kTimeOut);
  return kErrTimeout;
}

unsigned GetFPModuleStatusByLetterA_ArdenoAPI(char aDiskLetter, unsigned char* aState) {
  static const char* const kName = "GetFPModuleStatusByLetterA_ArdenoAPI";
  if (!IsDriveLetter(aDiskLetter) || aState == nullptr) {
    MyPrintLogW(1, kName, text::kBadParam);
    return kErrBadParam;
  }
  if (IsInit() == 0) return kErrNoInit;
  uint8_t block[kBlock] = {};
  // Unlike the transparent transfers, the probe does not require FPModuleState to be set, because
  // it is what sets that state.
  const unsigned result = Send(aDiskLetter, ModuleProbeBlock(), 1, kBlock, block);
  DecryScsiCmd(ardeno::KeyTable(), 512, kBlock, block, block, 1);
  if (result != 0) {
    MyPrintLogW(1, kName, text::kProbeError, static_cast<int>(result), Shown(aDiskLetter));
    return kErrInvalidData;
  }
  *aState = static_cast<unsigned char>((block[0] >> 3) & 1);
  // Every successful probe overwrites the shared state, including with 0 when the module is not
  // ready.
  FPModuleState.store(*aState);
  return kErrSuccess;
}

unsigned SoftWareStateCMD(char aDiskLetter, int aEnable, int* aAttempts) {
  static const char* const kName = "SoftWareStateCMD";
  if (!IsDriveLetter(aDiskLetter)) {
    MyPrintLogW(1, kName, text::kBadParam);
    return kErrBadParam;
  }
  if (IsInit() == 0) return kErrNoInit;
  // The state is cleared first. A disable call therefore leaves transfers refused, and an enable
  // call makes them available only once a probe stores a ready state.
  FPModuleState.store(0);
  if (aEnable != 0) {
    // `before` stays kProbes unless a probe reports ready. If the third probe reports ready, it
    // becomes 2 and that is what *aAttempts receives.
    int before = kProbes;
    unsigned last = kErrSuccess;
    for (int probe = 0; probe < kProbes; ++probe) {
      unsigned char state = 0;
      last = GetFPModuleStatusByLetterA_ArdenoAPI(aDiskLetter, &state);
      if (last != kErrSuccess) {
        Pause(kProbePauseMs);
        MyPrintLogW(1, kName, text::kProbeFailed);
      } else if (state == 1) {
        before = probe;
        break;
      } else {
        Pause(kProbePauseMs);
        MyPrintLogW(1, kName, text::kModuleState, static_cast<int>(state));
      }
    }
    if (aAttempts != nullptr) *aAttempts = before;
    // A module that never reported ready is a failure even when every probe went through.
    if (before == kProbes) return last != kErrSuccess ? last : kErrFpNotReady;
  }
  uint8_t block[kBlock] = {};
  // Enabling sends 0xAA then 0x55 in the first two bytes; disabling sends the same two bytes in
  // the reverse order.
  block[0] = aEnable != 0 ? 0xAA : 0x55;
  block[1] = aEnable != 0 ? 0x55 : 0xAA;
  Encipher(block, kBlock);
  const unsigned result = Send(aDiskLetter, SoftwareStateBlock(), 0, kBlock, block);
  if (result != 0) {
    FPModuleState.store(0);  // the module was not handed over
    MyPrintLogW(1, kName, text::kTransferError, static_cast<int>(result), Shown(aDiskLetter));
    // A failed switch returns kErrCheckFailed rather than the pass-through result, which only goes
    // to the log.
    return kErrCheckFailed;
  }
  return kErrSuccess;
}
