/*
 * Locates the disk's CD-ROM unit, switches its fingerprint module on, and reads its lock state.
 * SearchDisk is the entry point. It can first wait out a re-enumeration, uses
 * session.searchRunning to stop a second search from running at the same time, and retries
 * EnumUsbDevInfo with a delay. On the first success in a session it sends the module-state command
 * once, then stores the found letter in the session. Each API exchange runs inside
 * session.Exchange(). GetLockStatus and SetLedsFromLockState show the secure unit's lock on the
 * LEDs, and ModuleChannel keeps the module switched on until Release.
 */
#include "Device/DiskSearch.h"

#include <algorithm>
#include <cstring>

#include "Ardeno_USB_APP_API.h"
#include "Device/DiskInventory.h"
#include "FP_Qiv_APP_API.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "Platform.h"
#include "Ui/UiPort.h"

namespace appcore {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kCdRomDevType = 64;  // the disk's device-type mask
constexpr unsigned kCdRomDrive = 5;     // drive type: CD-ROM
// The module-state command reports how many probes it took; more than this many counts as no
// module even when the command succeeded.
constexpr int kModuleProbesAllowed = 9;

}  // namespace

// letter is written only on success. A successful enumeration that returns no letters becomes
// kErrInvalidData, so the letter passed to InitUSBDevByLetterA_ArdenoAPI always came from the
// enumeration.
unsigned EnumUsbDevInfo(char& letter) {
  char letters[26] = {};
  unsigned count = sizeof letters;
  unsigned result = EnumDevByLetterA_ArdenoAPI(letters, &count, kCdRomDevType, kCdRomDrive);
  if (result == kErrSuccess && count == 0) result = kErrInvalidData;
  if (result != kErrSuccess) {
    MyPrintLogW(1, "CUsbDevStorage::EnumUsbDevInfo", L"UsbDevEnumAllLetter()参数错误retValue:%d\n", static_cast<int>(result));
    return result;
  }
  result = InitUSBDevByLetterA_ArdenoAPI(letters[0], nullptr);
  if (result != kErrSuccess) {
    MyPrintLogW(1, "CUsbDevStorage::EnumUsbDevInfo", L"UsbDevInit()参数错误retValue:%d\n", static_cast<int>(result));
    return result;
  }
  letter = letters[0];
  return kErrSuccess;
}

namespace {

// A CD-ROM unit of the disk answers the enumeration.
bool DiskAnswers(AppSession& session) {
  char letters[26] = {};
  unsigned count = sizeof letters;
  // Held during the enumeration so the call does not overlap other API exchanges of the session.
  auto exchange = session.Exchange();
  return EnumDevByLetterA_ArdenoAPI(letters, &count, kCdRomDevType, kCdRomDrive) == kErrSuccess && count > 0;
}

// The wait before a search after a re-enumeration (see ProgramPolicy::reenumerationPause).
void WaitOutReenumeration(AppSession& session) {
  const ProgramPolicy& policy = session.Policy();
  if (!policy.reenumerationWaitsForReturn) {
    plat::SleepFor(policy.reenumerationPause);
    return;
  }
  // Two phases share one deadline. First it waits for the old letter to disappear, for at most
  // min(gone, pause). Then it polls until the disk answers or pause runs out. E.g. with pause 6 s
  // and gone 2 s, it waits up to 2 s for the letter to leave, then up to the 6 s mark for an
  // answer.
  const auto start = plat::SteadyNow();
  const auto deadline = start + policy.reenumerationPause;
  const auto goneBy = start + std::min(policy.reenumerationGone, policy.reenumerationPause);
  const char letter = session.Letter();
  // A letter outside A-Z counts as absent, so the first phase ends at once.
  const auto present = [letter] {
    return letter >= 'A' && letter <= 'Z' && (plat::Current().LogicalDrives() & (1u << (letter - 'A'))) != 0;
  };
  while (present() && plat::SteadyNow() < goneBy) plat::SleepFor(policy.reenumerationPoll);
  while (!DiskAnswers(session) && plat::SteadyNow() < deadline) plat::SleepFor(policy.reenumerationPoll);
}

}  // namespace

SearchParams StartSearch(const ProgramPolicy& policy) {
  return {policy.searchAttempts, policy.searchDelay, policy.startSearchWaitsForReturn};
}

SearchOutcome SearchDisk(AppSession& session, const SearchParams& params) {
  static const char* const kTag = "CDlgEnumDevState::EnumDev";
  SearchOutcome outcome;
  // The wait happens only when the caller asked for it and the session either checks the device
  // status or has device-change notices turned off.
  if (params.waitsForReturn && (session.checkDevStatus || !session.deviceChangeEnabled)) {
    WaitOutReenumeration(session);
    MyPrintLogW(1, kTag, L"CheckDevStatus:%d Sleep(6000)\n", session.checkDevStatus ? 1 : 0);
  }
  bool expected = false;
  // Only one search runs at a time; a second caller gets a default outcome, and the session's
  // searchResult and letter are left alone.
  if (!session.searchRunning.compare_exchange_strong(expected, true)) return outcome;

  // At least one attempt is made. With 3 attempts, a failing disk is enumerated three times, with
  // the delay between attempts and none after the last.
  const int attempts = params.attempts < 1 ? 1 : params.attempts;
  for (int attempt = 1;; ++attempt) {
    char letter = 0;
    {
      auto exchange = session.Exchange();
      outcome.error = EnumUsbDevInfo(letter);
    }
    if (outcome.error == kErrSuccess) {
      outcome.result = SearchResult::kFound;
      outcome.letter = letter;
      break;
    }
    MyPrintLogW(1, kTag, L"EnumUsbDev count:%d m_DelayTime:%d m_CycleTimes:%d\n", attempt,
                static_cast<int>(params.delay.count()), attempts);
    if (attempt >= attempts) {
      outcome.result = SearchResult::kNotFound;
      MyPrintLogW(1, kTag, L"EnumUsbDev Fai\n");
      break;
    }
    plat::SleepFor(params.delay);
  }

  // The module command is sent once per session; moduleSwitched stays false after a failure, so
  // the next successful search tries again.
  if (outcome.result == SearchResult::kFound && !session.moduleSwitched) {
    MyPrintLogW(1, kTag, L"EnumSuc And SoftWareStateCMD(),START m_letter:%c\n", outcome.letter);
    int probes = 0;
    unsigned switched = 0;
    {
      auto exchange = session.Exchange();
      switched = SoftWareStateCMD(outcome.letter, 1, &probes);
    }
    if (switched != kErrSuccess || probes > kModuleProbesAllowed) {
      session.Ui().Show(Message::Note(kTextNoModule));
    } else {
      session.moduleSwitched = true;
    }
    MyPrintLogW(1, kTag, L"SoftWareStateCMD(),END retValue:%d IsHaveSendedSoftWareStateCMD:%d\n",
                static_cast<int>(switched), session.moduleSwitched ? 1 : 0);
  }

  // The letter is stored only on success, and searchRunning is released last so a new search
  // cannot start before the result is in place.
  if (outcome.result == SearchResult::kFound) session.SetLetter(outcome.letter);
  session.searchResult = outcome.result;
  session.searchRunning = false;
  return outcome;
}

bool SearchWindowGivesUp(const ProgramPolicy& policy, std::chrono::milliseconds elapsed) {
  // The test is strictly greater, so at exactly searchGiveUp the window still waits.
  return elapsed > policy.searchGiveUp;
}

// One dot step per 100 ms, cycling 0-3; e.g. 1250 ms gives 12 % 4 = 0 and 350 ms gives 3.
int SearchWindowDots(std::chrono::milliseconds elapsed) { return static_cast<int>((elapsed.count() / 100) % 4); }

// Negative ticks count as zero.
int SearchWindowDotsAtTick(int ticks) { return SearchWindowDots(std::max(ticks, 0) * kSearchWindowTick); }

unsigned GetLockStatus(char letter, bool& locked) {
  ArdenoUSBDevLunInfoAll table{};
  table.size = sizeof table;
  const unsigned result = GetAllPartsInfoByLetterA_ArdenoAPI(letter, &table);
  if (result != kErrSuccess) {
    MyPrintLogW(1, "GetLockStatus", L"retValue:%d\n", static_cast<int>(result));
    return result;
  }
  // At most six units are checked. The first secure unit decides, and its query result is
  // returned; locked changes only when that query succeeds. With no secure unit the result is
  // kErrUnknown.
  const unsigned count = table.count > 6 ? 6 : table.count;
  for (unsigned i = 0; i < count; ++i) {
    if ((table.units[i].attribute & 0x0F) != kUnitSecure) continue;
    unsigned char status = 0;
    const unsigned r = GetLunLockStatusByLetterA_ArdenoAPI(letter, static_cast<unsigned char>(i), &status);
    if (r == kErrSuccess) locked = status != 0;
    return r;
  }
  return kErrUnknown;
}

// The pauses space out the calls; a failed lock-status read leaves the LEDs as they were.
void SetLedsFromLockState(char letter) {
  plat::SleepFor(200ms);
  bool locked = false;
  if (GetLockStatus(letter, locked) != kErrSuccess) {
    MyPrintLogW(1, "CKeltraDlg::LEDOnOrOff", L"GetLockStatus失败\n");
    return;
  }
  plat::SleepFor(100ms);
  ResponsePacket rp{};
  // Locked shows blue with green off; unlocked shows green with blue off. Green is changed first
  // in both cases.
  if (locked) {
    ForceGreenLEDOff(letter, &rp);
    plat::SleepFor(100ms);
    ForceBlueLEDOn(letter, &rp);
  } else {
    ForceGreenLEDOn(letter, &rp);
    plat::SleepFor(100ms);
    ForceBlueLEDOff(letter, &rp);
  }
  plat::SleepFor(100ms);
}

// The state command with 1 turns the module on. A success that needed too many probes becomes
// kErrFpNotReady, and open_ is set only for a real success.
ModuleChannel::ModuleChannel(char letter) : letter_(letter) {
  int probes = 0;
  result_ = SoftWareStateCMD(letter, 1, &probes);
  if (result_ == kErrSuccess && probes > kModuleProbesAllowed) result_ = kErrFpNotReady;
  open_ = result_ == kErrSuccess;
}

ModuleChannel::~ModuleChannel() { Release(); }

void ModuleChannel::Release() {
  // open_ is cleared first, so the off command is sent at most once whether Release is called
  // directly or by the destructor.
  if (!open_) return;
  open_ = false;
  SoftWareStateCMD(letter_, 0, nullptr);
}

}  // namespace appcore
