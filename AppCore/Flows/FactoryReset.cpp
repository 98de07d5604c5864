#include "Flows/FactoryReset.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "AES/SecureClear.h"
#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Device/DiskInventory.h"
#include "Device/DiskSearch.h"
#include "Device/HiddenRecords.h"
#include "FP_Qiv_APP_API.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "Process/Process.h"
#include "Ui/UiPort.h"

namespace appcore {
namespace {

using namespace std::chrono_literals;

const char* const kTag = "FormatPro";
constexpr unsigned char kAllUnits = 254;
constexpr unsigned char kOpenUnits = 1;
constexpr unsigned char kCloseUnits = 2;
constexpr unsigned kExfat = 2;
constexpr unsigned kMaxUnits = 6;  // records of the unit table

void OnFormatPercent(unsigned percent, void* context, unsigned /*tag*/) {
  const auto& progress = *static_cast<const std::function<void(int)>*>(context);
  progress(static_cast<int>(percent));
}

// The LUNs of the secure units in the disk's unit table.
unsigned SecureUnits(char letter, std::vector<unsigned char>& luns) {
  ArdenoUSBDevLunInfoAll table{};
  table.size = sizeof table;
  if (const unsigned r = GetAllPartsInfoByLetterA_ArdenoAPI(letter, &table); r != kErrSuccess) return r;
  const unsigned count = table.count < kMaxUnits ? table.count : kMaxUnits;
  for (unsigned n = 0; n < count; ++n) {
    if ((table.units[n].attribute & 0x0F) == kUnitSecure) luns.push_back(static_cast<unsigned char>(n));
  }
  return kErrSuccess;
}

// The new key block: byte 0 zero, bytes 1-4 the status value just read (least significant
// first), the rest zero.
struct KeyBlock {
  std::array<unsigned char, 512> bytes{};
  explicit KeyBlock(unsigned status) {
    for (int k = 0; k < 4; ++k) bytes[1 + k] = static_cast<unsigned char>(status >> (8 * k));
  }
  ~KeyBlock() { SecureClear(bytes.data(), bytes.size()); }
  KeyBlock(const KeyBlock&) = delete;
  KeyBlock& operator=(const KeyBlock&) = delete;
};

// Whether a CD-ROM unit of the disk with this device id is presented now.
bool DiskPresent(unsigned deviceId) {
  char letter = 0;
  return FindDevByLetterA_ArdenoAPI(deviceId, &letter, 0) == kErrSuccess;
}

// What both styles share: the session, the messages and the steps up to the factory password.
class ResetBase {
 public:
  explicit ResetBase(AppSession& session) : session_(session), ui_(session.Ui()) {}

 protected:
  char Letter() const { return session_.Letter(); }

  void Show(int text) {
    if (text >= 0) ui_.Show(Message::Note(text));
  }
  void Progress(int percent) {
    UiPort& ui = ui_;
    ui.Post([&ui, percent] { ui.Progress(percent); });
  }

  // Step 3: the wipe. Sets `moduleStatus` to the module's answer.
  unsigned Wipe(unsigned char& moduleStatus) {
    ResponsePacket rp{};
    unsigned r = 0;
    {
      auto exchange = session_.Exchange();
      r = FormatFP(Letter(), &rp);
    }
    moduleStatus = rp.CMDExecuteStatus;
    MyPrintLogW(1, kTag, L"1st FormatFP retValue：%d CMDExecuteStatus:%d\n", static_cast<int>(r), moduleStatus);
    return r;
  }

  // Steps 4-5: the bridge's status value read and a new key made from it. `text` receives the
  // failing step's message.
  unsigned NewKey(int& text) {
    auto exchange = session_.Exchange();
    unsigned status = 0;
    unsigned r = GetStatusByLetterA_ArdenoAPI(Letter(), &status);
    MyPrintLogW(1, kTag, L"2st GetStatusByLetterA_ArdenoAPI retValue：%d CMDExecuteStatus:%d\n", static_cast<int>(r), 0);
    if (r != kErrSuccess) {
      text = kTextGetDekFailed;
      return r;
    }
    const KeyBlock key(status);
    status = 0;
    r = SetDEKByLetterA_ArdenoAPI(Letter(), key.bytes.data());
    MyPrintLogW(1, kTag, L"3st SetDEKByLetterA_ArdenoAPI retValue：%d CMDExecuteStatus:%d\n", static_cast<int>(r), 0);
    if (r != kErrSuccess) text = kTextSetDekFailed;
    return r;
  }

  // Step 7: the factory password into the hidden block.
  unsigned FactoryPassword(unsigned char moduleStatus) {
    unsigned r = 0;
    {
      auto exchange = session_.Exchange();
      r = SetHiddenPassword(Letter(), deploy::Get().factoryPassword);
    }
    MyPrintLogW(1, kTag, L"4st SetHiddenInfo retValue：%d CMDExecuteStatus:%d\n", static_cast<int>(r), moduleStatus);
    return r;
  }

  unsigned Switch(unsigned char action) {
    auto exchange = session_.Exchange();
    return SwitchDiskForAuthKeyByLetterA_ArdenoAPI(Letter(), kAllUnits, action);
  }

  void Leds(std::chrono::milliseconds between, std::chrono::milliseconds after) {
    ResponsePacket rp{};
    {
      auto exchange = session_.Exchange();
      ForceBlueLEDOn(Letter(), &rp);
    }
    plat::SleepFor(between);
    {
      auto exchange = session_.Exchange();
      ForceGreenLEDOff(Letter(), &rp);
    }
    plat::SleepFor(after);
  }

  AppSession& session_;
  UiPort& ui_;
};

// The Windows program's reset, handing the disk to the device-change worker at each switch.
class WindowsReset : ResetBase {
 public:
  using ResetBase::ResetBase;

  ResetOutcome Run() {
    MyPrintLogW(1, kTag, L"Start\n");
    session_.checkDevStatus = true;
    held_ = session_.searchEvent.Take(30s);  // goes on without it after the time
    MyPrintLogW(1, kTag, L" WaitForSingleObject(hEvent, 30000)\n");
    Leds(200ms, 500ms);

    unsigned char moduleStatus = 0;
    if (Wipe(moduleStatus) != kErrSuccess) return End(kErrFpWipeFailed, kTextFormatFailed, 3s);
    plat::SleepFor(500ms);
    int text = -1;
    if (const unsigned r = NewKey(text); r != kErrSuccess) return End(r, text);
    // The key has changed already when a refused wipe is reported: a second reset completes it.
    if (moduleStatus != 0) return End(kErrUnknown, kTextFormatFailed, 3s);
    if (const unsigned r = FactoryPassword(moduleStatus); r != kErrSuccess) return End(r, kTextResetPasswordFailed);

    Give(L" SetEvent(hEvent)\n");
    held_ = session_.searchEvent.Take(3s);
    MyPrintLogW(1, kTag, L" WaitForSingleObject(hEvent, 3000)\n");

    MyPrintLogW(1, kTag, L"5st Open Disk Start\n");
    unsigned r = kErrSuccess;
    // A secure unit that is open already (a login earlier, another tool) does not re-enumerate
    // when it is opened again: there is no disk coming back to wait for.
    bool locked = true;
    if (GetLockStatus(Letter(), locked) == kErrSuccess && !locked) {
      MyPrintLogW(1, kTag, L"5st Open Disk: the secure unit is open already\n");
    } else {
      r = Switch(kOpenUnits);
      MyPrintLogW(1, kTag, L"5st Open Disk  Over retValue：%d \n", static_cast<int>(r));
      if (r != kErrSuccess) return End(r, kTextOpenSecureFailed, 3s);
      if (auto lost = HandOver(1)) return *lost;
      plat::SleepFor(2s);
    }

    MyPrintLogW(1, kTag, L"6st FormatDev Start\n");
    session_.resetInProgress = true;
    {
      auto exchange = session_.Exchange();
      r = FormatSecureUnit(Letter(), [this](int percent) { Progress(percent); });
    }
    session_.resetInProgress = false;
    MyPrintLogW(1, kTag, L"6st FormatDev Over retValue:%d\n", static_cast<int>(r));
    if (r != kErrSuccess) {
      // The drive format answers 1 when it may not partition the drive (no administrator
      // rights), or when the drive went away under it.
      if (!StillThere()) return Lost(false);
      return End(r, r == kErrUnknown ? kTextNeedAdministrator : kTextFormatFailed);
    }

    MyPrintLogW(1, kTag, L"7st Close Disk Start\n");
    session_.checkDevStatus = true;
    r = Switch(kCloseUnits);
    MyPrintLogW(1, kTag, L"7st Close Disk Over retValue:%d\n", static_cast<int>(r));
    if (r != kErrSuccess) return End(r, kTextCloseAllFailed);
    if (auto lost = HandOver(2)) return *lost;
    plat::SleepFor(3s);
    Give(L"SetEvent(hEvent)\n");
    MyPrintLogW(1, kTag, L"End\n");
    return End(kErrSuccess, kTextFormatSucceeded);
  }

 private:
  void Give(const wchar_t* log) {
    if (!held_) return;
    held_ = false;
    session_.searchEvent.Give();
    MyPrintLogW(1, kTag, log);
  }

  // Every way out: the event given, CheckDevStatus clear, the message.
  ResetOutcome End(unsigned result, int text, std::chrono::seconds pause = 0s) {
    Give(L"SetEvent(hEvent)\n");
    plat::SleepFor(pause);
    session_.checkDevStatus = false;
    Show(text);
    ResetOutcome outcome;
    outcome.result = result;
    outcome.text = text;
    return outcome;
  }

  // The disk did not come back; `told`: the device-change worker has said so already.
  ResetOutcome Lost(bool told) {
    MyPrintLogW(1, kTag, L"the disk did not come back\n");
    ResetOutcome outcome = End(kErrTimeout, told ? -1 : kTextDeviceDisconnected);
    outcome.diskLost = true;
    return outcome;
  }

  bool StillThere() {
    unsigned id = 0;
    auto exchange = session_.Exchange();
    return GetDevIdByLetterA_ArdenoAPI(Letter(), &id) == kErrSuccess && DiskPresent(id);
  }

  // One switch's hand-over: the step set, the event given to the worker, the wait until the
  // worker holds it for the disk that came back, and the event taken back once the worker's
  // search has ended. Empty when the disk is back.
  std::optional<ResetOutcome> HandOver(int step) {
    session_.resetStep.Set(step);
    Give(L" SetEvent(hEvent)\n");
    plat::SleepFor(3s);
    if (!session_.resetStep.WaitFor(3, kResetReturnWait)) return Lost(false);
    held_ = session_.searchEvent.Take(kResetReturnWait);
    MyPrintLogW(1, kTag, L" WaitForSingleObject(hEvent, INFINITE)\n");
    if (!held_) return Lost(false);
    // The worker clears the letter when its search did not find the disk, and says so itself.
    if (session_.Letter() == 0) return Lost(true);
    return std::nullopt;
  }

  bool held_ = false;
};

// The GTK program's reset: it follows the disk itself with its own progress steps, waits for
// the erase to end and resets the bridge at the end.
class GtkReset : ResetBase {
 public:
  using ResetBase::ResetBase;

  ResetOutcome Run() {
    session_.resetInProgress = true;
    session_.checkDevStatus = true;  // device monitoring rests
    Leds(100ms, 100ms);

    unsigned char moduleStatus = 0;
    if (Wipe(moduleStatus) != kErrSuccess) return End(kErrFpWipeFailed, kTextFormatFailed, 3s);
    MyPrintLogW(1, kTag, L"FormatFP SUC\n");
    Progress(1);
    plat::SleepFor(1s);
    Progress(2);
    int text = -1;
    if (const unsigned r = NewKey(text); r != kErrSuccess) return End(r, text);
    Progress(3);
    if (moduleStatus != 0) return End(kErrUnknown, kTextFormatFailed, 3s);
    Progress(4);
    if (const unsigned r = FactoryPassword(moduleStatus); r != kErrSuccess) return End(r, kTextResetPasswordFailed);
    Progress(5);

    // What finds the disk again while its letters change: its device id and secure unit.
    unsigned deviceId = 0;
    std::vector<unsigned char> secure;
    {
      auto exchange = session_.Exchange();
      if (const unsigned r = GetDevIdByLetterA_ArdenoAPI(Letter(), &deviceId); r != kErrSuccess)
        return End(r, kTextOpenSecureFailed, 3s);
      if (const unsigned r = SecureUnits(Letter(), secure); r != kErrSuccess) return End(r, kTextOpenSecureFailed, 3s);
    }
    if (const unsigned r = Switch(kOpenUnits); r != kErrSuccess) return End(r, kTextOpenSecureFailed, 3s);

    for (int p = 6; p <= 21; ++p) {
      Progress(p);
      plat::SleepFor(1s);
    }
    unsigned physical = 0;
    bool found = false;
    for (int p = 22; p <= 45 && !found && !secure.empty(); ++p) {
      Progress(p);
      found = FindSecureUnit(deviceId, secure.front(), physical);
      if (!found) plat::SleepFor(1s);
    }
    if (!found) {
      if (!DiskPresent(deviceId)) return Lost();
      return End(kErrUnknown, kTextFormatFailed);  // no secure unit to erase
    }

    // The erase, waited for to its end; its percentages fill 46 to 79.
    Progress(46);
    unsigned r = 0;
    {
      auto exchange = session_.Exchange();
      std::function<void(int)> progress = [this](int percent) { Progress(46 + percent * 33 / 100); };
      r = FormatDevByPhysicalW_ArdenoAPI(physical, kExfat, L"Security", OnFormatPercent, &progress, 0);
    }
    MyPrintLogW(1, kTag, L"6st FormatDev Over retValue:%d\n", static_cast<int>(r));
    if (r != kErrSuccess) {
      if (!DiskPresent(deviceId)) return Lost();
      return End(r, kTextFormatFailed);
    }
    Progress(79);

    if (!Refind(deviceId)) return Lost();
    r = Switch(kCloseUnits);
    MyPrintLogW(1, kTag, L"7st Close Disk Over retValue:%d\n", static_cast<int>(r));
    if (r != kErrSuccess) return End(r, kTextCloseAllFailed);
    for (int p = 80; p <= 95; ++p) {
      Progress(p);
      plat::SleepFor(500ms);
    }
    if (!Refind(deviceId)) return Lost();
    {
      auto exchange = session_.Exchange();
      r = ResetDevByLetterA_ArdenoAPI(Letter());
    }
    MyPrintLogW(1, kTag, L"ResetDev retValue:%d\n", static_cast<int>(r));
    for (int p = 96; p <= 98; ++p) {
      Progress(p);
      plat::SleepFor(500ms);
    }
    Progress(100);
    // The bridge reset took the module back: the search that follows the disk hands it over
    // again and publishes the new letter. It says that it is connecting while it looks, and the
    // reset is done only when it found the disk.
    Resume();
    session_.moduleSwitched = false;
    session_.Ui().SetStatus(kTextConnecting);
    if (SearchDisk(session_, StartSearch(session_.Policy())).result != SearchResult::kFound) {
      session_.Ui().SetStatus(kTextDeviceMissing);
      return Lost();
    }
    session_.Ui().SetStatus(kTextDeviceConnected);
    Show(kTextFormatSucceeded);
    return ResetOutcome{kErrSuccess, kTextFormatSucceeded, false};
  }

 private:
  void Resume() {
    session_.checkDevStatus = false;
    session_.resetInProgress = false;
  }

  ResetOutcome End(unsigned result, int text, std::chrono::seconds pause = 0s) {
    plat::SleepFor(pause);
    Resume();
    Show(text);
    return ResetOutcome{result, text, false};
  }

  ResetOutcome Lost() {
    MyPrintLogW(1, kTag, L"the disk did not come back\n");
    // The program's own removal message (the GTK program's 37).
    ResetOutcome outcome = End(kErrTimeout, session_.Policy().disconnectedText);
    outcome.diskLost = true;
    return outcome;
  }

  bool FindSecureUnit(unsigned deviceId, unsigned char lun, unsigned& physical) {
    auto exchange = session_.Exchange();
    return EnumArdenoDevByPhysical_ArdenoAPI(&physical, lun, deviceId, kDiskFamilies) == kErrSuccess;
  }

  // The disk's CD-ROM unit after a re-enumeration (its letter published), with a new handshake.
  bool Refind(unsigned deviceId) {
    char letter = 0;
    {
      auto exchange = session_.Exchange();
      if (FindDevByLetterA_ArdenoAPI(deviceId, &letter, 10) != kErrSuccess) return false;
    }
    session_.SetLetter(letter);
    return true;
  }
};

}  // namespace

unsigned FormatSecureUnit(char letter, const std::function<void(int)>& progress) {
  std::vector<unsigned char> luns;
  if (const unsigned r = SecureUnits(letter, luns); r != kErrSuccess) return r;
  unsigned deviceId = 0;
  if (const unsigned r = GetDevIdByLetterA_ArdenoAPI(letter, &deviceId); r != kErrSuccess) return r;
  for (const unsigned char lun : luns) {
    unsigned physical = 0;
    if (const unsigned r = EnumArdenoDevByPhysical_ArdenoAPI(&physical, lun, deviceId, kDiskFamilies); r != kErrSuccess)
      return r;
    plat::SleepFor(1s);
    const unsigned r = FormatDevByPhysicalW_ArdenoAPI(physical, kExfat, L"Security", progress ? OnFormatPercent : nullptr,
                                                      const_cast<std::function<void(int)>*>(&progress), 0);
    if (r != kErrSuccess) return r;
  }
  return kErrSuccess;
}

ResetOutcome RunFactoryReset(AppSession& session) {
  if (session.Policy().resetStyle == ProgramPolicy::ResetStyle::kGtk) return GtkReset(session).Run();
  return WindowsReset(session).Run();
}

bool ResetRightsGranted(AppSession& session, bool elevated) {
  if (!session.Policy().resetNeedsElevation || elevated) return true;
  session.Ui().Show(Message::Note(kTextNeedAdministrator));
  return false;
}

bool ResetRightsGranted(AppSession& session) { return ResetRightsGranted(session, plat::process::IsElevated()); }

}  // namespace appcore
