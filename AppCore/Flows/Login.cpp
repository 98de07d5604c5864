#include "Flows/Login.h"

#include <chrono>
#include <cstring>

#include "Ardeno_USB_APP_API.h"
#include "Clock/Clock.h"
#include "Device/DiskSearch.h"
#include "Device/HiddenRecords.h"
#include "FlowSupport.h"
#include "Log/MyLog.h"
#include "Process/Process.h"

namespace appcore {
namespace {

using namespace std::chrono_literals;
using flow::Note;
using flow::Response;
using flow::SecretField;

constexpr const char* kCheckTag = "CDlgLogin::OnBnClickedButtonConfirm";
constexpr const char* kListTag = "CDlgLogin::showFpList";
constexpr const char* kLockTag = "AppCore::Lock";

// Verify_Pin's status when the module has locked the PIN after too many wrong entries: it no
// longer compares, not even the right PIN, until it is formatted.
constexpr unsigned char kPinLockedStatus = 2;
// The bridge's authorised switch of the secure unit.
constexpr unsigned char kAuthorisedUnits = 0xFE;
constexpr unsigned char kOpenUnit = 1;
constexpr unsigned char kCloseUnit = 2;
constexpr int kWrongEntryLimit = 10;

int Code(unsigned code) { return static_cast<int>(code); }

// Device-change handling off while the disk's units switch, on again whichever way the scope ends.
class DeviceChangeOff {
 public:
  explicit DeviceChangeOff(AppSession& session) : session_(session) { session_.deviceChangeEnabled = false; }
  ~DeviceChangeOff() { session_.deviceChangeEnabled = true; }
  DeviceChangeOff(const DeviceChangeOff&) = delete;
  DeviceChangeOff& operator=(const DeviceChangeOff&) = delete;

 private:
  AppSession& session_;
};

// Whether the process may reset the disk now; text 141 when it lacks the rights it needs.
bool MayReset(AppSession& session) {
  if (!session.Policy().resetNeedsElevation || plat::process::IsElevated()) return true;
  Note(session, kTextNeedAdministrator, kTextHint, Icon::kWarning);
  return false;
}

void Show(AppSession& session, LoginOutcome& out, int text) {
  Note(session, text);
  out.text = text;
}

// The module refused the password: its count of wrong entries chooses the message.
void OnVerifyPinError(AppSession& session, LoginOutcome& out) {
  out.result = LoginResult::kWrongPassword;
  int count = 0;
  unsigned result = kErrSuccess;
  {
    auto exchange = session.Exchange();
    Response r;
    result = GetFPErrorCount(session.Letter(), &count, &r.packet);
  }
  if (result != kErrSuccess) {
    Show(session, out, kTextOverErrorTimes);
    return;
  }
  const WrongEntryMessage message = WrongEntryMessageFor(count);
  Message m = Message::Note(message.text, kTextHint);
  m.value = message.value;
  session.Ui().Show(m);
  out.text = message.text;
  out.triesLeft = message.triesLeft;
  if (!message.resetDue) return;
  out.result = LoginResult::kLockedOut;
  out.startReset = session.Policy().resetAfterTenthWrongEntry && MayReset(session);
}

// The module has locked its PIN: named as locked, never as one more wrong entry.
void OnPinLocked(AppSession& session, LoginOutcome& out) {
  const ProgramPolicy& policy = session.Policy();
  out.result = LoginResult::kLockedOut;
  out.moduleLocked = true;
  if (policy.countWrongEntries) {
    Show(session, out, kTextPasswordWrongTen);
    out.startReset = policy.resetAfterTenthWrongEntry && MayReset(session);
  } else {
    Show(session, out, kTextOverErrorTimes);
  }
}

}  // namespace

WrongEntryMessage WrongEntryMessageFor(int count) {
  WrongEntryMessage m;
  if (count <= 0 || count >= kWrongEntryLimit) {
    m.text = kTextPasswordWrongTen;
    m.resetDue = count >= kWrongEntryLimit;
    return m;
  }
  m.triesLeft = kWrongEntryLimit - count;
  if (count <= 6) {
    m.text = kTextPasswordWrong;
  } else if (count <= 8) {
    m.text = kTextPasswordWrongTriesLeft;
    m.value = kWrongEntryLimit - count;
  } else {
    m.text = kTextPasswordWrongLast;
  }
  return m;
}

LoginOutcome CheckPassword(AppSession& session, const std::string& password,
                           const std::function<void()>& onUnitSwitched) {
  const ProgramPolicy& policy = session.Policy();
  LoginOutcome out;
  if (policy.passwordLengthFirst) {
    const size_t length = flow::PasswordLength(password, policy);
    if (length < 6 || length > 16) {
      Show(session, out, kTextPasswordLength16);
      return out;
    }
  }
  const char letter = session.Letter();
  const SecretField typed(password);
  auto exchange = session.Exchange();

  if (policy.reopenModuleBeforeLogin) {
    unsigned char ready = 0;
    if (GetFPModuleStatusByLetterA_ArdenoAPI(letter, &ready) != kErrSuccess || ready != 1) {
      // The disk is looked for again (the handshake with its first CD-ROM unit), then the
      // module is handed to the host.
      char found = 0;
      EnumUsbDevInfo(found);
      SoftWareStateCMD(letter, 1, nullptr);
    }
  }

  Response verified;
  const unsigned sent = Verify_Pin(letter, typed.bytes, static_cast<unsigned>(typed.length), &verified.packet);
  if (sent != kErrSuccess) {
    Show(session, out, kTextPasswordAuthFailed);
    return out;
  }
  const unsigned char status = verified.packet.CMDExecuteStatus;
  if (status == kPinLockedStatus) {
    exchange.unlock();
    OnPinLocked(session, out);
    return out;
  }
  if (status != 0) {
    exchange.unlock();
    if (policy.countWrongEntries) {
      OnVerifyPinError(session, out);
    } else {
      out.result = LoginResult::kWrongPassword;
      Show(session, out, kTextWrongPassword);
    }
    return out;
  }

  unsigned char stored[kHiddenPasswordBytes] = {};
  const ClearedOnExit clear("CheckPassword", stored, sizeof stored);
  if (GetHiddenInfo(letter, stored, kHiddenPassword) == kHiddenReadFailed) {
    MyPrintLogW(1, kCheckTag, L"GetHiddenInfo失败\n");
    Show(session, out, kTextOpenSecureFailed);
    return out;
  }
  // Byte for byte and the same length: a prefix of the disk password is not the disk password.
  const size_t storedLength = strnlen(reinterpret_cast<const char*>(stored), sizeof stored);
  if (storedLength != typed.length || std::memcmp(stored, typed.bytes, typed.length) != 0) {
    // The module has just accepted this password, so it is the module's PIN, and the module is
    // what counts wrong entries. A disk password that differs is one that a change could not
    // bring along (the disk went away between the two): it follows the PIN now. The hidden block
    // is readable without any password, so this grants nothing the PIN did not.
    MyPrintLogW(1, kCheckTag, L"disk password brought in line with the module\n");
    const unsigned aligned = SetHiddenInfo(letter, typed.bytes, kHiddenPassword);
    if (aligned != kErrSuccess) {
      MyPrintLogW(1, kCheckTag, L"SetHiddenInfo retValue:%d\n", Code(aligned));
      Show(session, out, kTextOpenSecureFailed);
      return out;
    }
  }

  bool locked = false;
  if (GetLockStatus(letter, locked) != kErrSuccess) {
    MyPrintLogW(1, kCheckTag, policy.gtkLogLines ? L"GetLockStatus失败\n" : L"GetLockStatus Fail\n");
    Show(session, out, kTextOpenSecureFailed);
    return out;
  }
  if (!locked) {
    if (policy.noticeAlreadyOpen) Show(session, out, kTextAlreadyOpen);
    out.result = LoginResult::kLoggedIn;
    out.letter = letter;
    out.alreadyOpen = true;
    return out;
  }

  ResponsePacket led{};
  plat::SleepFor(policy.loginLedPause);
  ForceGreenLEDOn(letter, &led);
  plat::SleepFor(policy.loginLedPause);
  ForceBlueLEDOff(letter, &led);
  SearchOutcome found;
  {
    DeviceChangeOff off(session);
    MyPrintLogW(1, kCheckTag, L"SwitchDiskForAuthKeyByLetter START\n");
    const unsigned switched = SwitchDiskForAuthKeyByLetterA_ArdenoAPI(letter, kAuthorisedUnits, kOpenUnit);
    if (switched != kErrSuccess) {
      MyPrintLogW(1, kCheckTag, L"SwitchDiskForAuthKeyByLetter失败,retValue:%d\n", Code(switched));
      session.deviceChangeEnabled = true;
      ForceFPIdle(letter, &led);
      ForceGreenLEDOff(letter, &led);
      exchange.unlock();
      Show(session, out, kTextOpenSecureFailed);
      return out;
    }
    exchange.unlock();
    if (onUnitSwitched) onUnitSwitched();
    found = SearchDisk(session, kLoginSearch);
    plat::SleepFor(policy.loginSettlePause);
    MyPrintLogW(1, kCheckTag, L"SwitchDiskForAuthKeyByLetter END EnumState:%d,Letter:%c\n",
                static_cast<int>(found.result), found.letter != 0 ? found.letter : ' ');
  }
  if (found.result == SearchResult::kFound) {
    out.result = LoginResult::kLoggedIn;
    out.letter = found.letter;
  } else if (found.result == SearchResult::kNotFound) {
    session.SetLetter(0);
    Show(session, out, kTextOpenSecureFailed);
  }
  return out;
}

ForgottenPasswordOutcome ForgottenPassword(AppSession& session) {
  ForgottenPasswordOutcome out;
  if (flow::Ask(session, kTextForgetPassword, kTextHint, Icon::kWarning) != Answer::kOk) return out;
  out.confirmed = true;
  out.startReset = MayReset(session);
  return out;
}

FingerprintListRead ShowFpList(AppSession& session) {
  FingerprintListRead out;
  const char letter = session.Letter();
  MyPrintLogW(1, kListTag, L"start\n");
  for (int attempt = 1;; ++attempt) {
    unsigned result = kErrSuccess;
    {
      auto exchange = session.Exchange();
      std::memset(&out.packet, 0, sizeof out.packet);
      result = flow::ModuleResult(Get_Fingerprint_List(letter, &out.packet), out.packet);
    }
    if (result == kErrSuccess) {
      out.ok = true;
      break;
    }
    if (attempt == 2) {
      MyPrintLogW(1, kListTag, L"Get_Fingerprint_List() 2 Count , m_letter:%c Ret:%d\n", letter, Code(result));
      Note(session, kTextObtainFpMessageFailed, kTextPrompt);
      MyPrintLogW(1, kListTag, L"FPList END \n");
      std::memset(&out.packet, 0, sizeof out.packet);
      break;
    }
    MyPrintLogW(1, kListTag, L"Get_Fingerprint_List(), m_letter:%c Ret:%d\n", letter, Code(result));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out.packet);
    for (size_t i = 0; i < sizeof out.packet; ++i) MyPrintLogW(1, kListTag, L" 0x%02x\n", bytes[i]);
    plat::SleepFor(300ms);
  }
  MyPrintLogW(1, kListTag, L"FPList SUC END \n");
  return out;
}

LockOutcome Lock(AppSession& session) {
  LockOutcome out;
  const char letter = session.Letter();
  out.letter = letter;
  auto exchange = session.Exchange();
  bool locked = false;
  out.error = GetLockStatus(letter, locked);
  if (out.error != kErrSuccess) return out;
  if (locked) {
    out.locked = true;
    return out;
  }
  out.wasOpen = true;
  SearchOutcome found;
  {
    DeviceChangeOff off(session);
    out.error = SwitchDiskForAuthKeyByLetterA_ArdenoAPI(letter, kAuthorisedUnits, kCloseUnit);
    if (out.error != kErrSuccess) {
      MyPrintLogW(1, kLockTag, L"SwitchDiskForAuthKeyByLetter retValue:%d\n", Code(out.error));
      return out;
    }
    exchange.unlock();
    found = SearchDisk(session, kLoginSearch);
  }
  if (found.result != SearchResult::kFound) {
    out.error = found.error != kErrSuccess ? found.error : kErrTimeout;
    return out;
  }
  out.letter = found.letter;
  exchange.lock();
  out.error = GetLockStatus(found.letter, locked);
  out.locked = out.error == kErrSuccess && locked;
  if (out.locked) SetLedsFromLockState(found.letter);
  return out;
}

}  // namespace appcore
