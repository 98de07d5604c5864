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
#include "Platform.h"
#include "State.h"

namespace lt = ardeno::logtext;

namespace ardeno {
namespace {

constexpr unsigned kMaxPhysicalIndex = 15;

bool Alpha(char letter) { return std::isalpha(static_cast<unsigned char>(letter)) != 0; }

bool KnownDriveType(int type) {
  return type == plat::kDriveRemovable || type == plat::kDriveFixed || type == plat::kDriveCdRom;
}

// The present letters from D to Z, upper case, in order: A, B and C are never scanned.
std::vector<char> ScanLetters() {
  std::vector<char> letters;
  const uint32_t present = plat::Current().LogicalDrives();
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
    if (static_cast<unsigned long long>(elapsed.count() / 1000) > timeOutSec) return false;
  }
}

}  // namespace
}  // namespace ardeno

using namespace ardeno;

extern "C" {

int ARDENO_CALL IsArdenoDevByLetterA_ArdenoAPI(char aDiskLetter, unsigned aDevType) {
  if (!Alpha(aDiskLetter)) {
    MyPrintLogW(1, "IsArdenoDevByLetterA_ArdenoAPI", lt::kBadParam);
    return 0;
  }
  if (!IsInitialised() || !KnownDriveType(DriveType(static_cast<char>(std::toupper(aDiskLetter))))) return 0;
  char version[32] = {};
  if (GetFwVersionByLetterA_ArdenoAPI(aDiskLetter, 32, version) != kErrSuccess) return 0;
  if ((aDevType & (0x3Cu | 512u)) == 0) return 0;
  return version[0] == 2 ? 1 : 0;
}

unsigned ARDENO_CALL EnumDevByLetterA_ArdenoAPI(char* aLetters, unsigned* aCount, unsigned aDevType,
                                               unsigned aDriveType) {
  if (aLetters == nullptr || aCount == nullptr || aDevType == 0) {
    MyPrintLogW(1, "EnumDevByLetterA_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  std::vector<char> found;
  for (char letter : ScanLetters()) {
    if (DriveType(letter) != static_cast<int>(aDriveType)) continue;
    ARDENO_HANDLE h = nullptr;
    if (InitDevHandleA_ArdenoAPI(plat::VolumePath(letter).c_str(), &h) != kErrSuccess) continue;
    const bool secure = IsArdenoDev_ArdenoAPI(h, aDevType) == 1;
    UnInitDevHandle_ArdenoAPI(&h);
    if (secure) found.push_back(letter);
  }
  if (found.empty()) return kErrUnknown;
  std::copy(found.begin(), found.end(), aLetters);
  *aCount = static_cast<unsigned>(found.size());
  return kErrSuccess;
}

unsigned ARDENO_CALL EnumArdenoDevByLetterA_ArdenoAPI(char* aLetters, unsigned* aCount, unsigned aDriveType,
                                                     unsigned aDevType) {
  if (aLetters == nullptr || aCount == nullptr) {
    MyPrintLogW(1, "EnumArdenoDevByLetterA_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  std::vector<char> found;
  for (char letter : ScanLetters()) {
    const unsigned kind = static_cast<unsigned>(DriveType(letter)) & aDriveType;
    if (kind != 2 && kind != 5) continue;
    if (IsArdenoDevByLetterA_ArdenoAPI(letter, aDevType) != 1) continue;
    unsigned id = 0;
    if (GetDevIdByLetterA_ArdenoAPI(letter, &id) != kErrSuccess) continue;
    if (InitUSBDevByLetterA_ArdenoAPI(letter, nullptr) != kErrSuccess) continue;
    found.push_back(letter);
  }
  if (found.size() > *aCount) {
    MyPrintLogW(1, "EnumArdenoDevByLetterA_ArdenoAPI", lt::kNoRoomPlain);
    return kErrNoSpace;
  }
  std::copy(found.begin(), found.end(), aLetters);
  *aCount = static_cast<unsigned>(found.size());
  return kErrSuccess;
}

unsigned ARDENO_CALL FindDevByLetterA_ArdenoAPI(unsigned aDevId, char* aDiskLetter, unsigned aTimeOutSec) {
  if (aDiskLetter == nullptr) {
    MyPrintLogW(1, "FindDevByLetterA_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  char result = 0;
  const bool found = SearchUntil(aTimeOutSec, [&] {
    for (char letter : ScanLetters()) {
      if (!KnownDriveType(DriveType(letter))) continue;
      if (IsArdenoDevByLetterA_ArdenoAPI(letter, 0xFF) != 1) continue;
      unsigned id = 0;
      if (GetDevIdByLetterA_ArdenoAPI(letter, &id) != kErrSuccess || id != aDevId) continue;
      if (InitUSBDevByLetterA_ArdenoAPI(letter, nullptr) != kErrSuccess) continue;
      unsigned char lun = 0xFF;
      if (GetLunByLetterA_ArdenoAPI(letter, &lun) != kErrSuccess || lun != 0) continue;
      result = letter;
      return true;
    }
    return false;
  });
  if (!found) {
    MyPrintLogW(1, "FindDevByLetterA_ArdenoAPI", lt::kSearchTimeoutDevId, static_cast<int>(aDevId));
    return kErrTimeout;
  }
  *aDiskLetter = result;
  return kErrSuccess;
}

unsigned ARDENO_CALL FindDevByPortId_ArdenoAPI(unsigned aPortId, wchar_t* aDiskLetter, unsigned aDriveType,
                                              unsigned aTimeOutSec, unsigned aDevType) {
  if (aDiskLetter == nullptr) {
    MyPrintLogW(1, "FindDevByPortId_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  char result = 0;
  const bool found = SearchUntil(aTimeOutSec, [&] {
    for (char letter : ScanLetters()) {
      if (DriveType(letter) != static_cast<int>(aDriveType)) continue;
      if (IsArdenoDevByLogicA_ArdenoAPI(letter, aDevType) != 1) continue;
      unsigned port = 0;
      if (GetPortIDByLetterA_ArdenoAPI(letter, &port, aDevType) != kErrSuccess) continue;
      if (aDevType != 4 || port != aPortId) continue;
      result = letter;
      return true;
    }
    return false;
  });
  if (!found) {
    MyPrintLogW(1, "FindDevByPortId_ArdenoAPI", lt::kSearchTimeoutPortId, static_cast<int>(aPortId));
    return kErrTimeout;
  }
  *aDiskLetter = static_cast<wchar_t>(static_cast<unsigned char>(result));
  return kErrSuccess;
}

unsigned ARDENO_CALL FindPhysicalDevByPortId_ArdenoAPI(unsigned aPortId, unsigned* aPhyDevIndex, unsigned aTimeOutSec,
                                                      unsigned aDevType) {
  if (aPhyDevIndex == nullptr) {
    MyPrintLogW(1, "FindPhysicalDevByPortId_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  unsigned result = 0;
  const bool found = SearchUntil(aTimeOutSec, [&] {
    for (unsigned index = 0; index <= kMaxPhysicalIndex; ++index) {
      if (IsArdenoDevByPhysicalDrive_ArdenoAPI(index, aDevType) != 1) continue;
      unsigned port = 0;
      if (GetPortIdByPhysicalDrive_ArdenoAPI(index, &port, aDevType) != kErrSuccess) continue;
      if (aDevType != 4 || port != aPortId) continue;
      result = index;
      return true;
    }
    return false;
  });
  if (!found) {
    MyPrintLogW(1, "FindPhysicalDevByPortId_ArdenoAPI", lt::kSearchTimeoutPortId, static_cast<int>(aPortId));
    return kErrTimeout;
  }
  *aPhyDevIndex = result;
  return kErrSuccess;
}

unsigned ARDENO_CALL EnumArdenoDevByPhysical_ArdenoAPI(unsigned* aPhyDevIndex, unsigned char aLun, unsigned aDevId,
                                                      unsigned aDevType) {
  if (aPhyDevIndex == nullptr) {
    MyPrintLogW(1, "EnumArdenoDevByPhysical_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  for (unsigned index = 0; index <= kMaxPhysicalIndex; ++index) {
    ARDENO_HANDLE h = nullptr;
    if (InitDevHandleA_ArdenoAPI(plat::PhysicalDrivePath(static_cast<int>(index)).c_str(), &h) != kErrSuccess)
      continue;
    unsigned id = 0;
    unsigned char lun = 0xFF;
    const bool match = IsArdenoDev_ArdenoAPI(h, aDevType) == 1 && GetDevIdByHandle_ArdenoAPI(h, &id) == kErrSuccess &&
                       id == aDevId && InitUSBDevByHandleA_ArdenoAPI(h, nullptr) == kErrSuccess &&
                       GetLunByHandle_ArdenoAPI(h, &lun) == kErrSuccess && lun == aLun;
    UnInitDevHandle_ArdenoAPI(&h);
    if (match) {
      *aPhyDevIndex = index;
      return kErrSuccess;
    }
  }
  MyPrintLogW(1, "EnumArdenoDevByPhysical_ArdenoAPI", lt::kLunSearchFailed, int{aLun});
  return kErrUnknown;
}

unsigned ARDENO_CALL GetDiskLetterByPhyIndex(unsigned aPhysicalDriveNum, char* aDiskLetter) {
  if (aDiskLetter == nullptr) {
    MyPrintLogW(1, "GetDiskLetterByPhyIndex", lt::kBadParam);
    return kErrBadParam;
  }
  plat::Backend& backend = plat::Current();
  const uint32_t present = backend.LogicalDrives();
  plat::OpenOptions queryOnly;
  queryOnly.read = false;
  queryOnly.write = false;
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    uint32_t error = 0;
    auto device = backend.Open(plat::VolumeDevicePath(letter), queryOnly, error);
    plat::DeviceNumber number;
    if (!device || device->GetDeviceNumber(number) != 0) continue;
    if (number.number == aPhysicalDriveNum && backend.DriveTypeOf(letter) != plat::kDriveCdRom) {
      *aDiskLetter = letter;
      return kErrSuccess;
    }
  }
  MyPrintLogW(1, "GetDiskLetterByPhyIndex", lt::kNoLetterOnDrive, static_cast<int>(aPhysicalDriveNum));
  return kErrUnknown;
}

unsigned ARDENO_CALL OpenDevByLetterA_ArdenoAPI(char aDiskLetter, ARDENO_HANDLE* aHandle) {
  const Target t = Target::Letter(aDiskLetter, "OpenDevByLetterA_ArdenoAPI");
  if (const unsigned r = Precheck(t, aHandle != nullptr); r != kErrSuccess) return r;
  op::LetterDevice device;
  if (const unsigned r = device.Open(t); r != kErrSuccess) return r;
  *aHandle = device.Release();  // owned by the caller until CloseDevByLetter_ArdenoAPI
  return kErrSuccess;
}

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
