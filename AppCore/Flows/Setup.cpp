#include "Flows/Setup.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "Clock/Clock.h"
#include "Deploy/Deployment.h"
#include "FlowSupport.h"
#include "Log/MyLog.h"

namespace appcore {
namespace {

using namespace std::chrono_literals;
using flow::Ask;
using flow::ModuleResult;
using flow::Note;
using flow::Response;
using flow::SecretField;

constexpr const char* kHiddenTag = "CKeltraDlg::OnInitHiddenState";
constexpr const char* kSetupTag = "CKeltraDlg::initDevState";
constexpr const char* kPairTag = "CKeltraDlg::OnDiskInitAndQivInit";
constexpr const char* kRepairTag = "CKeltraDlg::OnDiskInitAndQivEmpty";
constexpr const char* kFreshTag = "CKeltraDlg::OnDiskEmptyAndQivEmpty";

bool AllZero(const unsigned char* p, size_t n) {
  return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
}

int Code(unsigned code) { return static_cast<int>(code); }

// A set-up log line in the program's words: the Windows program's or the GTK program's.
const wchar_t* Line(const AppSession& session, const wchar_t* windows, const wchar_t* gtk) {
  return session.Policy().gtkLogLines ? gtk : windows;
}

// A failed step: its log line with the code, its text, and the code handed on.
unsigned StepFailed(AppSession& session, const char* tag, const wchar_t* logText, int text, unsigned code) {
  MyPrintLogW(1, tag, logText, Code(code));
  Note(session, text);
  return code;
}

// The module's ID: 0, or the transfer's code or the module's status.
unsigned ReadModuleId(AppSession& session, ModuleId& id) {
  auto exchange = session.Exchange();
  Response r;
  return ModuleResult(Get_FP_ID(session.Letter(), id.data(), &r.packet), r.packet);
}

// The module formatted: its fingerprints, ID and key gone, its PIN the factory password.
unsigned FormatModule(char letter) {
  Response r;
  return ModuleResult(FormatFP(letter, &r.packet), r.packet);
}

unsigned SetModuleId(char letter, const ModuleId& id) {
  Response r;
  return ModuleResult(Set_FP_ID(letter, id.data(), &r.packet), r.packet);
}

// The pairing check; `declined` when the user cancelled the re-pairing.
unsigned CheckPairing(AppSession& session, bool& declined) {
  declined = false;
  const ProgramPolicy& policy = session.Policy();
  ModuleId moduleId{};
  unsigned result = ReadModuleId(session, moduleId);
  if (result != kErrSuccess && policy.setupRetries) {
    MyPrintLogW(1, kPairTag, L"获取FP ID数据失败 1 count retValue:%d\n", Code(result));
    plat::SleepFor(500ms);
    result = ReadModuleId(session, moduleId);
  }
  if (result != kErrSuccess)
    return StepFailed(session, kPairTag, Line(session, L"获取FP ID数据失败 2 count retValue:%d\n",
        L"Get FP ID data failed, retValue:%d\n"), kTextObtainFpIdDataFailed, result);
  ModuleId diskId{};
  {
    auto exchange = session.Exchange();
    result = GetHiddenInfo(session.Letter(), diskId.data(), kHiddenModuleId);
  }
  if (result != kErrSuccess && result != kHiddenNoModuleId) {
    // A record that could not be read is not a record of zeros: comparing it would wipe a
    // module that may well be paired.
    Note(session, kTextSetFpIdFailed);
    return result;
  }
  if (moduleId != diskId) {
    MyPrintLogW(1, kPairTag, Line(session, L"FP ID不匹配\n", L"FP ID not match\n"));
    if (Ask(session, kTextNotMatch) != Answer::kOk) {
      declined = true;
      return kErrUnknown;
    }
    result = OnDiskInitAndQivEmpty(session);
    if (result != kErrSuccess) return result;
  }
  session.setupDone = true;
  return kErrSuccess;
}

SetupOutcome Outcome(SetupState state, bool endProgram, unsigned error = 0) {
  SetupOutcome out;
  out.state = state;
  out.endProgram = endProgram;
  out.error = error;
  return out;
}

}  // namespace

ModuleId GenerateModuleId() {
  std::random_device source;
  std::uniform_int_distribution<int> byte(0, 254);
  // A module whose ID begins with a zero byte counts as uninitialised: the first byte is never 0,
  // or a freshly paired module would be wiped and paired again at the next start.
  std::uniform_int_distribution<int> first(1, 254);
  ModuleId id{};
  id[0] = static_cast<unsigned char>(first(source));
  for (size_t i = 1; i < id.size(); ++i) id[i] = static_cast<unsigned char>(byte(source));
  return id;
}

unsigned OnInitHiddenState(AppSession& session, bool& hiddenInit) {
  auto exchange = session.Exchange();
  const char letter = session.Letter();
  int missing = 0;
  hiddenInit = false;

  unsigned char password[kHiddenPasswordBytes] = {};
  const ClearedOnExit clear("OnInitHiddenState", password, sizeof password);
  unsigned result = GetHiddenInfo(letter, password, kHiddenPassword);
  if (result == kHiddenReadFailed) return result;
  if (result == kHiddenNoPassword) {
    ++missing;
  } else if (password[0] == 0) {
    const unsigned written = SetHiddenPassword(letter, deploy::Get().factoryPassword);
    if (written != kErrSuccess) {
      MyPrintLogW(1, kHiddenTag, Line(session, L"设置磁盘密码失败 retValue:%d\n",
          L"Set disk password failed, retValue:%d\n"), Code(written));
      Note(session, kTextPartitionPasswordFailed);
    }
  }

  ModuleId id{};
  result = GetHiddenInfo(letter, id.data(), kHiddenModuleId);
  if (result == kHiddenReadFailed) return result;
  if (result == kHiddenNoModuleId) {
    ++missing;
  } else if (AllZero(id.data(), id.size())) {
    id = GenerateModuleId();
    const unsigned written = SetHiddenInfo(letter, id.data(), kHiddenModuleId);
    if (written != kErrSuccess) {
      MyPrintLogW(1, kHiddenTag, Line(session, L"设置指纹ID失败 retValue:%d\n",
          L"Set fingerprint ID failed, retValue:%d\n"), Code(written));
      Note(session, kTextFpIdSetupFailed58);
    }
  }
  hiddenInit = missing == 0;
  return result;
}

unsigned OnDiskInitAndQivInit(AppSession& session) {
  bool declined = false;
  return CheckPairing(session, declined);
}

unsigned OnDiskInitAndQivEmpty(AppSession& session) {
  auto exchange = session.Exchange();
  const char letter = session.Letter();
  unsigned result = FormatModule(letter);
  if (result != kErrSuccess)
    return StepFailed(session, kRepairTag, Line(session, L"格式化FP模组失败 retValue:%d\n",
        L"Format FP module failed, retValue:%d\n"), kTextFormatModuleFailed, result);
  const ModuleId id = GenerateModuleId();
  result = SetModuleId(letter, id);
  if (result != kErrSuccess)
    return StepFailed(session, kRepairTag, Line(session, L"设置指纹ID失败 retValue:%d\n",
        L"Set fingerprint ID failed, retValue:%d\n"), kTextFpIdSetupFailed, result);
  // The module takes the disk password before the disk takes the module's ID: the ID on the disk
  // is what makes the next start count the two as paired, so it is written last. Interrupted
  // before it, the next start finds the IDs different and offers the re-pairing again.
  unsigned char stored[kHiddenPasswordBytes] = {};
  const ClearedOnExit clear("OnDiskInitAndQivEmpty", stored, sizeof stored);
  result = GetHiddenInfo(letter, stored, kHiddenPassword);
  if (result == kHiddenReadFailed) {
    MyPrintLogW(1, kRepairTag, Line(session, L"DISK获取指纹密码失败 retValue:%d\n",
        L"DISK failed to get fingerprint password, retValue:%d\n"), Code(result));
    Note(session, kTextObtainFpMessageFailed);
    return result;
  }
  if (result != kErrSuccess) {
    MyPrintLogW(1, kRepairTag, Line(session, L"DISK未设置密码 retValue:%d\n",
        L"No password in DISK, retValue:%d\n"), Code(result));
    return result;
  }
  result = flow::VerifyPin(letter, SecretField(deploy::Get().factoryPassword));
  if (result != kErrSuccess) return result;
  result = flow::ChangePin(letter, SecretField(stored, sizeof stored));
  if (result != kErrSuccess) {
    MyPrintLogW(1, kRepairTag, Line(session, L"设置密码失败 retValue:%d\n",
        L"Set password failed retValue:%d\n"), Code(result));
    return result;
  }
  MyPrintLogW(1, kRepairTag, Line(session, L"设置密码成功 retValue:%d\n",
      L"Set password success retValue:%d\n"), Code(result));
  result = SetHiddenInfo(letter, id.data(), kHiddenModuleId);
  if (result != kErrSuccess)
    return StepFailed(session, kRepairTag, Line(session, L"设置密码失败 retValue:%d\n",
        L"Set password failed, retValue:%d\n"), kTextPasswordSetupFailed, result);
  return kErrSuccess;
}

unsigned OnDiskEmptyAndQivEmpty(AppSession& session) {
  auto exchange = session.Exchange();
  const char letter = session.Letter();
  session.setupDone = false;
  // The module's status counts as well as the transfer: a module that refuses the format keeps
  // its fingerprints and its PIN, and must not be paired with a new key and password.
  unsigned result = FormatModule(letter);
  if (result != kErrSuccess)
    return StepFailed(session, kFreshTag, Line(session, L"格式化sense失败 retValue:%d\n",
        L"Format sense failed, retValue:%d\n"), kTextFormatSenseFailed, result);
  unsigned status = 0;
  result = GetStatusByLetterA_ArdenoAPI(letter, &status);
  if (result != kErrSuccess)
    return StepFailed(session, kFreshTag, Line(session, L"读取DEK失败 retValue:%d\n",
        L"Read DEK failed, retValue:%d\n"), kTextGetDekFailed, result);
  unsigned char key[512] = {};
  const ClearedOnExit clearKey("OnDiskEmptyAndQivEmpty", key, sizeof key);
  for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<unsigned char>(status >> (8 * i));
  result = SetDEKByLetterA_ArdenoAPI(letter, key);
  if (result != kErrSuccess)
    return StepFailed(session, kFreshTag, Line(session, L"设置DEK失败 retValue:%d\n",
        L"Set DEK failed, retValue:%d\n"), kTextSetDekFailed, result);
  const ModuleId id = GenerateModuleId();
  result = SetModuleId(letter, id);
  if (result == kErrSuccess) result = SetHiddenInfo(letter, id.data(), kHiddenModuleId);
  if (result != kErrSuccess)
    return StepFailed(session, kFreshTag, Line(session, L"设置指纹ID失败 retValue:%d\n",
        L"Set fingerprint ID failed, retValue:%d\n"), kTextFpIdSetupFailed, result);
  result = SetHiddenPassword(letter, deploy::Get().factoryPassword);
  if (result != kErrSuccess) {
    MyPrintLogW(1, kFreshTag, Line(session, L"设置初始密码失败 \n", L"Set init password failed \n"));
    Note(session, kTextInitPasswordFailed);
    return result;
  }
  MyPrintLogW(1, kFreshTag, Line(session, L"Suc\n", L"Success\n"));
  return kErrSuccess;
}

SetupOutcome RunSetup(AppSession& session) {
  const ProgramPolicy& policy = session.Policy();
  const bool failureEnds = policy.setupFailureEndsProgram;

  // The disk side. The Windows program tries the hidden block ten times, 200 ms apart.
  bool hiddenInit = false;
  unsigned hidden = kErrSuccess;
  const int hiddenAttempts = policy.setupRetries ? 10 : 1;
  for (int attempt = 1;; ++attempt) {
    hidden = OnInitHiddenState(session, hiddenInit);
    if (hidden != kHiddenReadFailed || attempt >= hiddenAttempts) break;
    plat::SleepFor(200ms);
  }
  if (hidden == kHiddenReadFailed) {
    MyPrintLogW(1, kSetupTag, L"OnInitHiddenState(),HiddenInitState=%d\n", Code(hidden));
    Note(session, kTextOpenSecureFailed);
    return Outcome(SetupState::kFailed, failureEnds, hidden);
  }

  // The module side: its ID, twenty attempts 200 ms apart on Windows, one on GTK.
  ModuleId moduleId{};
  unsigned idResult = kErrSuccess;
  const int idAttempts = policy.setupRetries ? 20 : 1;
  for (int attempt = 1;; ++attempt) {
    idResult = ReadModuleId(session, moduleId);
    if (idResult == kErrSuccess || attempt >= idAttempts) break;
    plat::SleepFor(200ms);
  }
  if (idResult != kErrSuccess) {
    MyPrintLogW(1, kSetupTag, L"OnInitQivState(),QivInitState=%d\n", Code(idResult));
    // A module that does not answer is named as damaged where the program goes on without it;
    // the Windows program names the failed read after its twenty attempts and ends. Either way
    // a failed read is not an empty module: nothing is wiped.
    const bool silent = idResult == kErrFpNotReady && !policy.silentModuleEndsProgram;
    if (silent || policy.setupRetries) {
      Ask(session, silent ? kTextModuleDamaged : kTextObtainFpIdFailed);
    } else {
      Note(session, kTextObtainFpIdFailed);
    }
    return Outcome(SetupState::kModuleSilent, policy.silentModuleEndsProgram, idResult);
  }
  const bool qivInit = moduleId[0] != 0;

  plat::SleepFor(100ms);
  if (!hiddenInit) {
    if (Ask(session, qivInit ? kTextInitDisk : kTextInitBoth) != Answer::kOk)
      return Outcome(SetupState::kDeclined, true);
    const unsigned r = OnDiskEmptyAndQivEmpty(session);
    if (r != kErrSuccess) return Outcome(SetupState::kFailed, failureEnds, r);
    return Outcome(SetupState::kFresh, false);
  }
  if (!qivInit) {
    if (Ask(session, kTextInitModule) != Answer::kOk) return Outcome(SetupState::kDeclined, true);
    const unsigned r = OnDiskInitAndQivEmpty(session);
    if (r != kErrSuccess) return Outcome(SetupState::kFailed, failureEnds, r);
    session.setupDone = true;
    return Outcome(SetupState::kPaired, false);
  }
  bool declined = false;
  const unsigned r = CheckPairing(session, declined);
  if (declined) return Outcome(SetupState::kDeclined, true);
  if (r != kErrSuccess) return Outcome(SetupState::kFailed, failureEnds, r);
  return Outcome(SetupState::kPaired, false);
}

SetupStateReport ReadSetupState(char letter, bool readModule) {
  SetupStateReport report;
  unsigned char password[kHiddenPasswordBytes] = {};
  const ClearedOnExit clear("ReadSetupState", password, sizeof password);
  unsigned result = GetHiddenInfo(letter, password, kHiddenPassword);
  ModuleId diskId{};
  if (result == kErrSuccess || result == kHiddenNoPassword) {
    report.passwordRecord = result == kErrSuccess;
    report.passwordEmpty = report.passwordRecord && password[0] == 0;
    result = GetHiddenInfo(letter, diskId.data(), kHiddenModuleId);
  }
  if (result == kErrSuccess || result == kHiddenNoModuleId) {
    report.moduleIdRecord = result == kErrSuccess;
    report.moduleIdZero = report.moduleIdRecord && AllZero(diskId.data(), diskId.size());
  } else {
    report.hiddenError = result;
  }
  if (!readModule) return report;
  ModuleId moduleId{};
  Response r;
  report.moduleError = ModuleResult(Get_FP_ID(letter, moduleId.data(), &r.packet), r.packet);
  report.moduleRead = report.moduleError == kErrSuccess;
  report.moduleInitialised = report.moduleRead && moduleId[0] != 0;
  report.paired = report.hiddenError == kErrSuccess && report.moduleIdRecord && !report.moduleIdZero &&
                  report.moduleInitialised && moduleId == diskId;
  return report;
}

}  // namespace appcore
