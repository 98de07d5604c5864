// Scans and searches over drive letters and physical drives, and raw handles by letter.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "BlockSteps.h"
#include "Clock/Clock.h"
#include "ExportSupport.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "Platform.h"
#include "State.h"

namespace lt = ardeno::logtext;

namespace ardeno {
namespace {

// Physical drive indices 0 through 15, inclusive, are searched.
constexpr unsigned kMaxPhysicalIndex = 15;

bool Alpha(char letter) { return std::isalpha(static_cast<unsigned char>(letter)) != 0; }

bool KnownDriveType(int type) {
  return type == plat::kDriveRemovable || type == plat::kDriveFixed || type == plat::kDriveCdRom;
}

// The present letters from D to Z, upper case, in order: A, B and C are never scanned.
std::vector<char> ScanLetters() {
  std::vector<char> letters;
  const uint32_t present = plat::Current().LogicalDrives();
  // Bit i of the drive mask stands for letter 'A' + i. Starting at 3 skips A, B and C, so a mask
  // of 0x18 yields D and E.
  for (int i = 3; i < 26; ++i) {
    if ((present & (1u << i)) != 0) letters.push_back(static_cast<char>('A' + i));
  }
  return letters;
}

int DriveType(char letter) { return plat::Current().DriveTypeOf(letter); }

// Walks again every 100 ms until `walk` answers true or the elapsed whole seconds exceed the
// time-out; true when found. The time the walks take counts: the elapsed time is read from the
// clock, not counted in pauses.
template <typename Walk>
bool SearchUntil(unsigned timeOutSec, Walk walk) {
  const auto start = plat::SteadyNow();
  for (;;) {
    if (walk()) return true;
    plat::SleepFor(std::chrono::milliseconds(100));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(plat::SteadyNow() - start);
    // Elapsed milliseconds are truncated to whole seconds and the test is strict. A time-out of 0
    // still keeps walking until a full second has passed, and 20 stops only once 21 s have passed.
    if (static_cast<unsigned long long>(elapsed.count() / 1000) > timeOutSec) return false;
  }
}

}  // namespace

namespace op {

// Returns 1 or 0, never an error code. It returns 0 for a non-letter (logged), an uninitialised
// library, a drive type other than removable, fixed or CD-ROM, a failed firmware-version read, or
// a devType with none of the bits 0x3C or 0x200. Otherwise it returns 1 only when the first
// version byte is 2.
int IsArdenoDevByLetter(const Target& t, unsigned devType) {
  if (!Alpha(t.letter())) {
    t.LogBadParam();
    return 0;
  }
  // The drive type is looked up under the upper-case letter, so 'e' and 'E' give the same answer.
  if (!IsInitialised() || !KnownDriveType(DriveType(static_cast<char>(std::toupper(t.letter()))))) return 0;
  char version[32] = {};
  if (GetFwVersionA(t, 32, version) != kErrSuccess) return 0;
  if ((devType & (0x3Cu | 512u)) == 0) return 0;
  return version[0] == 2 ? 1 : 0;
}

// Lists letters whose drive type, masked with driveType, is 2 or 5 and that pass the device test,
// a device-id read and InitUSBDev. On entry *count is the room in letters; on success it is the
// number written. If more letters are found than fit, nothing is written and kErrNoSpace is
// returned. Finding none is a success with *count 0.
unsigned EnumArdenoDevByLetter(const char* name, char* letters, unsigned* count, unsigned driveType,
                               unsigned devType) {
  if (letters == nullptr || count == nullptr) return RefuseArgument(name);
  if (!IsInitialised()) return kErrNoInit;
  std::vector<char> found;
  for (char letter : ScanLetters()) {
    const unsigned kind = static_cast<unsigned>(DriveType(letter)) & driveType;
    if (kind != 2 && kind != 5) continue;
    const Target t = Target::Letter(letter, name);
    if (IsArdenoDevByLetter(t, devType) != 1) continue;
    unsigned id = 0;
    // Only a successful read matters here; the id itself is not kept.
    if (GetDevId(t, &id) != kErrSuccess) continue;
    if (InitUSBDev(t, nullptr) != kErrSuccess) continue;
    found.push_back(letter);
  }
  if (found.size() > *count) {
    MyPrintLogW(1, name, lt::kNoRoomPlain);
    return kErrNoSpace;
  }
  std::copy(found.begin(), found.end(), letters);
  *count = static_cast<unsigned>(found.size());
  return kErrSuccess;
}

// Repeats scans until the time-out. A letter wins when it passes the device test with devType
// 0xFF, its device id equals devId, InitUSBDev accepts it and its LUN is 0. The first such letter
// in D-to-Z order wins, and *letter is written only on success.
unsigned FindDevByLetter(const char* name, unsigned devId, char* letter, unsigned timeOutSec) {
  if (letter == nullptr) return RefuseArgument(name);
  if (!IsInitialised()) return kErrNoInit;
  char result = 0;
  const bool found = SearchUntil(timeOutSec, [&] {
    for (char candidate : ScanLetters()) {
      if (!KnownDriveType(DriveType(candidate))) continue;
      const Target t = Target::Letter(candidate, name);
      if (IsArdenoDevByLetter(t, 0xFF) != 1) continue;
      unsigned id = 0;
      if (GetDevId(t, &id) != kErrSuccess || id != devId) continue;
      if (InitUSBDev(t, nullptr) != kErrSuccess) continue;
      unsigned char lun = 0xFF;
      if (GetLun(t, &lun) != kErrSuccess || lun != 0) continue;
      result = candidate;
      return true;
    }
    return false;
  });
  if (!found) {
    MyPrintLogW(1, name, lt::kSearchTimeoutDevId, static_cast<int>(devId));
    return kErrTimeout;
  }
  *letter = result;
  return kErrSuccess;
}

// Opens each present volume from A to Z, without read or write access, only to ask its device
// number. It returns the first letter whose number equals the target's index and that is not a
// CD-ROM. Unlike ScanLetters, this loop includes A, B and C.
unsigned DiskLetterOf(const Target& t, char* letter) {
  if (letter == nullptr) return RefuseArgument(t.name());
  plat::Backend& backend = plat::Current();
  const uint32_t present = backend.LogicalDrives();
  plat::OpenOptions queryOnly;
  queryOnly.read = false;
  queryOnly.write = false;
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char candidate = static_cast<char>('A' + i);
    uint32_t error = 0;
    auto device = backend.Open(plat::VolumeDevicePath(candidate), queryOnly, error);
    plat::DeviceNumber number;
    // Volumes that cannot be opened or do not report a number are skipped.
    if (!device || device->GetDeviceNumber(number) != 0) continue;
    if (number.number == t.index() && backend.DriveTypeOf(candidate) != plat::kDriveCdRom) {
      *letter = candidate;
      return kErrSuccess;
    }
  }
  MyPrintLogW(1, t.name(), lt::kNoLetterOnDrive, static_cast<int>(t.index()));
  return kErrUnknown;
}

}  // namespace op
}  // namespace ardeno

using namespace ardeno;

extern "C" {

int ARDENO_CALL IsArdenoDevByLetterA_ArdenoAPI(char aDiskLetter, unsigned aDevType) {
  return op::IsArdenoDevByLetter(Target::Letter(aDiskLetter, "IsArdenoDevByLetterA_ArdenoAPI"), aDevType);
}

// Unlike EnumArdenoDevByLetter, the drive type must equal aDriveType exactly, and each volume is
// opened and tested through IsArdenoDevByLogic on the open handle. Finding nothing returns
// kErrUnknown instead of an empty success.
unsigned ARDENO_CALL EnumDevByLetterA_ArdenoAPI(char* aLetters, unsigned* aCount, unsigned aDevType,
                                               unsigned aDriveType) {
  static const char* const kName = "EnumDevByLetterA_ArdenoAPI";
  if (aLetters == nullptr || aCount == nullptr || aDevType == 0) return RefuseArgument(kName);
  if (!IsInitialised()) return kErrNoInit;
  std::vector<char> found;
  for (char letter : ScanLetters()) {
    if (DriveType(letter) != static_cast<int>(aDriveType)) continue;
    // The handle closes when device leaves scope at the end of each iteration.
    const std::unique_ptr<plat::Device> device = op::OpenDevicePath(kName, plat::VolumePath(letter));
    if (device && op::IsArdenoDevByLogic(Target::Handle(device.get(), kName), aDevType) == 1) found.push_back(letter);
  }
  if (found.empty()) return kErrUnknown;
  std::copy(found.begin(), found.end(), aLetters);
  *aCount = static_cast<unsigned>(found.size());
  return kErrSuccess;
}

unsigned ARDENO_CALL EnumArdenoDevByLetterA_ArdenoAPI(char* aLetters, unsigned* aCount, unsigned aDriveType,
                                                     unsigned aDevType) {
  return op::EnumArdenoDevByLetter("EnumArdenoDevByLetterA_ArdenoAPI", aLetters, aCount, aDriveType, aDevType);
}

unsigned ARDENO_CALL FindDevByLetterA_ArdenoAPI(unsigned aDevId, char* aDiskLetter, unsigned aTimeOutSec) {
  return op::FindDevByLetter("FindDevByLetterA_ArdenoAPI", aDevId, aDiskLetter, aTimeOutSec);
}

// A letter matches only when its drive type equals aDriveType, it passes IsArdenoDevByLogic, its
// port is readable, aDevType is 4 and the port equals aPortId. The search repeats until the
// time-out.
unsigned ARDENO_CALL FindDevByPortId_ArdenoAPI(unsigned aPortId, wchar_t* aDiskLetter, unsigned aDriveType,
                                              unsigned aTimeOutSec, unsigned aDevType) {
  static const char* const kName = "FindDevByPortId_ArdenoAPI";
  if (aDiskLetter == nullptr) return RefuseArgument(kName);
  if (!IsInitialised()) return kErrNoInit;
  char result = 0;
  const bool found = SearchUntil(aTimeOutSec, [&] {
    for (char letter : ScanLetters()) {
      if (DriveType(letter) != static_cast<int>(aDriveType)) continue;
      const Target t = Target::Letter(letter, kName);
      if (op::IsArdenoDevByLogic(t, aDevType) != 1) continue;
      unsigned port = 0;
      if (op::GetPortID(t, &port, aDevType) != kErrSuccess) continue;
      if (aDevType != 4 || port != aPortId) continue;
      result = letter;
      return true;
    }
    return false;
  });
  if (!found) {
    MyPrintLogW(1, kName, lt::kSearchTimeoutPortId, static_cast<int>(aPortId));
    return kErrTimeout;
  }
  *aDiskLetter = static_cast<wchar_t>(static_cast<unsigned char>(result));
  return kErrSuccess;
}

// Runs the same port search as FindDevByPortId, over physical indices 0 to 15 instead of letters.
// *aPhyDevIndex is written only on success.
unsigned ARDENO_CALL FindPhysicalDevByPortId_ArdenoAPI(unsigned aPortId, unsigned* aPhyDevIndex, unsigned aTimeOutSec,
                                                      unsigned aDevType) {
  static const char* const kName = "FindPhysicalDevByPortId_ArdenoAPI";
  if (aPhyDevIndex == nullptr) return RefuseArgument(kName);
  if (!IsInitialised()) return kErrNoInit;
  unsigned result = 0;
  const bool found = SearchUntil(aTimeOutSec, [&] {
    for (unsigned index = 0; index <= kMaxPhysicalIndex; ++index) {
      const Target t = Target::Physical(index, kName);
      if (op::IsArdenoDevByLogic(t, aDevType) != 1) continue;
      unsigned port = 0;
      if (op::GetPortID(t, &port, aDevType) != kErrSuccess) continue;
      if (aDevType != 4 || port != aPortId) continue;
      result = index;
      return true;
    }
    return false;
  });
  if (!found) {
    MyPrintLogW(1, kName, lt::kSearchTimeoutPortId, static_cast<int>(aPortId));
    return kErrTimeout;
  }
  *aPhyDevIndex = result;
  return kErrSuccess;
}

// A single pass with no waiting. It picks the first index from 0 to 15 whose opened drive passes
// the device test, reports aDevId, is accepted by InitUSBDev and shows LUN aLun. A failure is
// logged with the LUN and returns kErrUnknown.
unsigned ARDENO_CALL EnumArdenoDevByPhysical_ArdenoAPI(unsigned* aPhyDevIndex, unsigned char aLun, unsigned aDevId,
                                                      unsigned aDevType) {
  static const char* const kName = "EnumArdenoDevByPhysical_ArdenoAPI";
  if (aPhyDevIndex == nullptr) return RefuseArgument(kName);
  if (!IsInitialised()) return kErrNoInit;
  for (unsigned index = 0; index <= kMaxPhysicalIndex; ++index) {
    const std::unique_ptr<plat::Device> device =
        op::OpenDevicePath(kName, plat::PhysicalDrivePath(static_cast<int>(index)));
    if (!device) continue;
    const Target t = Target::Handle(device.get(), kName);
    unsigned id = 0;
    unsigned char lun = 0xFF;
    // The chain stops at the first failing step, so GetLun runs only on a drive already matched by
    // id and initialised.
    if (op::IsArdenoDevByLogic(t, aDevType) == 1 && op::GetDevId(t, &id) == kErrSuccess && id == aDevId &&
        op::InitUSBDev(t, nullptr) == kErrSuccess && op::GetLun(t, &lun) == kErrSuccess && lun == aLun) {
      *aPhyDevIndex = index;
      return kErrSuccess;
    }
  }
  MyPrintLogW(1, kName, lt::kLunSearchFailed, int{aLun});
  return kErrUnknown;
}

unsigned ARDENO_CALL GetDiskLetterByPhyIndex(unsigned aPhysicalDriveNum, char* aDiskLetter) {
  return op::DiskLetterOf(Target::Physical(aPhysicalDriveNum, "GetDiskLetterByPhyIndex"), aDiskLetter);
}

// On any failure, *aHandle keeps whatever it held before.
unsigned ARDENO_CALL OpenDevByLetterA_ArdenoAPI(char aDiskLetter, ARDENO_HANDLE* aHandle) {
  const Target t = Target::Letter(aDiskLetter, "OpenDevByLetterA_ArdenoAPI");
  if (const unsigned r = Precheck(t, aHandle != nullptr); r != kErrSuccess) return r;
  op::LetterDevice device;
  if (const unsigned r = device.Open(t); r != kErrSuccess) return r;
  *aHandle = device.Release();  // owned by the caller until CloseDevByLetter_ArdenoAPI
  return kErrSuccess;
}

// Unlike UnInitDevHandle_ArdenoAPI, this returns kErrNoInit without closing when the library is
// not initialised, and returns kErrSuccess rather than 1 after closing.
unsigned ARDENO_CALL CloseDevByLetter_ArdenoAPI(ARDENO_HANDLE* aHandle) {
  if (aHandle == nullptr || *aHandle == nullptr) {
    MyPrintLogW(1, "CloseDevByLetter_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  delete static_cast<plat::Device*>(*aHandle);
  *aHandle = nullptr;  // a second close must not reach freed memory
  return kErrSuccess;
}

}  // extern "C"
