/*
 * Checks the typed password on a program worker and, on success, opens the fingerprint page. The
 * worker and the page share a Check: when appcore::CheckPassword calls back to show the search
 * window, the worker posts ShowSearchWindow, that window waits on Check::ended for the outcome,
 * and the window's end reports it; otherwise the worker posts CheckEnded itself. Posted work
 * carries a weak_ptr to life_ and skips the page once it has expired. CheckEnded sorts the
 * outcome: success opens the fingerprint page, a lockout may start a factory reset, anything else
 * enables the controls again.
 */
#include "DlgLogin.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "AES/SecureClear.h"
#include "DlgEnumDevState.h"
#include "DlgFpMGTTest.h"
#include "DlgProgressTest.h"
#include "Func/MyFunc.h"
#include "Language/Language.h"
#include "Log/MyLog.h"
#include "Ui/TextId.h"
#include "WinPort.h"
#include "resource.h"

namespace tessaran {

namespace {
constexpr const char* kConfirmTag = "CDlgLogin::OnBnClickedButtonConfirm";
constexpr COLORREF kLinkColour = RGB(50, 153, 204);
}  // namespace

// One password check, shared by its worker, the search window's worker and the page.
struct CDlgLogin::Check {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool searchWindow = false;  // the search window shows the check's end
  appcore::LoginOutcome outcome;
};

CDlgLogin::CDlgLogin(CKeltraApp& app)
    : CPasswordPage(IDD_LOGIN, app, IDC_BUTTON_LOGIN_CLOSE, IDC_STATIC_TITLE_LOGIN) {}

CDlgLogin::~CDlgLogin() = default;

void CDlgLogin::ShowFpList() {
  // The list read through the session is stored app-wide, where the fingerprint page takes it
  // from.
  app_.slots = appcore::SlotList(appcore::ShowFpList(app_.Session()).packet);
}

BOOL CDlgLogin::OnInitDialog() {
  SetUpCommon(L"LOGIN", {IDC_EDIT_PASSWORD});
  SetFont(IDC_STATIC_PROMPT, app_.PageFont());
  SetFont(IDC_STATIC_FORGET_PWD, app_.PageFont());
  SetText(IDC_STATIC_FORGET_PWD, ButtonText(appcore::kButtonForgetPassword));
  SetText(IDC_STATIC_PROMPT, ButtonText(appcore::kButtonInputPassword));

  const int w = W();
  const int h = H();
  Place(IDC_STATIC_PROMPT, 300, 30, w / 2 - 100, 220);
  Place(IDC_EDIT_PASSWORD, 220, 30, w / 2 - 100, h / 2 - 20);
  // The link is as wide as its text: 8 pixels a character, 16 in the two Chinese languages.
  const int slot = lang::CurrentLanguageSlot();
  // A 10-character link is 80 pixels wide, 160 in Chinese; placing it at w/2 - width + 120 keeps
  // its right edge at w/2 + 120.
  const int perChar = slot == lang::kSlotSimplifiedChinese || slot == lang::kSlotTraditionalChinese ? 16 : 8;
  const int linkWidth = perChar * static_cast<int>(Text(IDC_STATIC_FORGET_PWD).size());
  Place(IDC_STATIC_FORGET_PWD, linkWidth, 30, w / 2 - linkWidth + 120, h / 2 + 30);
  SetTransparent(IDC_STATIC_FORGET_PWD, kLinkColour);
  SetTransparent(IDC_STATIC_PROMPT);
  MakeLayered();

  SetFocus(Item(IDC_EDIT_PASSWORD));
  // FALSE because the focus was set explicitly; TRUE would let the dialog manager choose the
  // focus.
  return FALSE;
}

void CDlgLogin::SetControlsEnabled(bool enabled) {
  SetButtonsEnabled(enabled);
  for (int id : {IDC_BUTTON_CONFIRM, IDC_BUTTON_BACK, IDC_STATIC_FORGET_PWD}) EnableWindow(Item(id), enabled);
}

void CDlgLogin::OnNext() {
  if (busy_) return;
  MyPrintLogA(1, kConfirmTag, "START\n");
  SetControlsEnabled(false);
  // The password is copied into a shared string the worker owns and wipes with SecureClear once
  // CheckPassword returns.
  auto password = std::make_shared<std::string>(PasswordBytes(Item(IDC_EDIT_PASSWORD)));
  auto check = std::make_shared<Check>();
  std::weak_ptr<int> life = life_;
  // app is captured by reference so the worker uses the program directly; this is used only inside
  // tasks posted back, after their life check.
  CKeltraApp& app = app_;
  // The worker never touches the page: what comes back to it is posted, and finds it gone when
  // the page has been closed meanwhile.
  app_.StartWorker([this, &app, life, check, password] {
    const appcore::LoginOutcome outcome = appcore::CheckPassword(app.Session(), *password, [this, &app, life, check] {
      {
        std::lock_guard<std::mutex> lock(check->mutex);
        // searchWindow is set under the mutex before the post, so the worker's later read of it
        // decides which side reports the end.
        check->searchWindow = true;
      }
      app.Port().Post([this, life, check] {
        if (!life.expired()) ShowSearchWindow(check);
      });
    });
    SecureClear(password->data(), password->size());
    bool searchWindow = false;
    {
      std::lock_guard<std::mutex> lock(check->mutex);
      // outcome and done are written under the lock before notify_all, so a waiter that sees done
      // also sees the outcome.
      check->outcome = outcome;
      check->done = true;
      searchWindow = check->searchWindow;
    }
    check->ended.notify_all();
    // With the search window up, the window's end reports the check's end.
    if (!searchWindow) {
      app.Port().Post([this, life, outcome] {
        if (!life.expired()) CheckEnded(outcome);
      });
    }
  });
}

void CDlgLogin::ShowSearchWindow(const std::shared_ptr<Check>& check) {
  CDlgEnumDevState search(app_, [check] {
    std::unique_lock<std::mutex> lock(check->mutex);
    // The search window's worker blocks here until the check is done; the predicate also covers a
    // check that ended before the wait began.
    check->ended.wait(lock, [&] { return check->done; });
    // Only kLoggedIn maps to kFound, so every other outcome makes the window show its failure
    // text.
    return check->outcome.result == appcore::LoginResult::kLoggedIn ? appcore::SearchResult::kFound
                                                                   : appcore::SearchResult::kNotFound;
  });
  std::weak_ptr<int> life = life_;
  search.DoModal(Hwnd());
  // The nested modal loop may have closed the page; only a live page goes on to report the
  // outcome.
  if (life.expired()) return;
  appcore::LoginOutcome outcome;
  {
    std::lock_guard<std::mutex> lock(check->mutex);
    outcome = check->outcome;
  }
  CheckEnded(outcome);
}

void CDlgLogin::CheckEnded(const appcore::LoginOutcome& outcome) {
  MyPrintLogA(1, kConfirmTag, "END result:%d text:%d\n", static_cast<int>(outcome.result), outcome.text);
  UpdateDriveLabel();
  switch (outcome.result) {
    case appcore::LoginResult::kLoggedIn:
      app_.pinVerified = true;
      SetControlsEnabled(true);
      // The controls are enabled before the fingerprint page opens; this page ends once that page
      // returns.
      OpenFingerprintPage();
      return;
    case appcore::LoginResult::kWrongPassword:
      app_.pinVerified = false;
      break;
    case appcore::LoginResult::kLockedOut:
      app_.pinVerified = false;
      // Returns without enabling the controls, since StartReset keeps them disabled until the
      // reset reports its end.
      if (outcome.startReset) {
        StartReset();
        return;
      }
      break;
    case appcore::LoginResult::kFailed:
      break;
  }
  SetControlsEnabled(true);
  SetFocus(Item(IDC_EDIT_PASSWORD));
}

void CDlgLogin::OpenFingerprintPage() {
  RememberRect();
  ShowWindow(Hwnd(), SW_HIDE);
  std::weak_ptr<int> life = life_;
  CDlgFpMGTTest page(app_);
  page.SetPosition(LeftAt());
  page.DoModal(Hwnd());
  // When the fingerprint page closes, the login page ends with IDOK unless it is already gone.
  if (!life.expired()) EndDialog(IDOK);
}

void CDlgLogin::OnForgetPassword() {
  if (busy_) return;
  SetControlsEnabled(false);
  const appcore::ForgottenPasswordOutcome asked = appcore::ForgottenPassword(app_.Session());
  // Only a confirmed request that also asks for a reset starts one; otherwise the controls come
  // back.
  if (asked.confirmed && asked.startReset) {
    StartReset();
    return;
  }
  SetControlsEnabled(true);
}

void CDlgLogin::StartReset() {
  SetControlsEnabled(false);
  std::weak_ptr<int> life = life_;
  StartFactoryReset(app_, [this, life](const appcore::ResetOutcome& outcome) {
    // A wiped module holds no fingerprints.
    if (outcome.result == kErrSuccess || outcome.result == kErrFpWipeFailed) app_.slots = appcore::SlotList();
    // The page's controls are touched only while the page still exists.
    if (life.expired()) return;
    UpdateDriveLabel();
    SetControlsEnabled(true);
  });
}

bool CDlgLogin::OnCommand(int id, int notifyCode, HWND) {
  switch (id) {
    case IDOK:  // Enter: "Next" only while it is enabled
      // Enter does nothing while Next is disabled; the buttons call OnNext directly.
      if (next_.ButtonEnabled()) OnNext();
      return true;
    case IDC_BUTTON_NEXT:
    case IDC_BUTTON_CONFIRM:
      OnNext();
      return true;
    case IDCANCEL:  // Esc
    case IDC_BUTTON_BACK:
      if (busy_) return true;
      // Back and Esc clear pinVerified before ending; the close button ends without changing it.
      app_.pinVerified = false;
      EndDialog(IDCANCEL);
      return true;
    case IDC_BUTTON_LOGIN_CLOSE:
      if (!busy_) EndDialog(IDCANCEL);
      return true;
    case IDC_STATIC_FORGET_PWD:
      if (notifyCode == STN_CLICKED) OnForgetPassword();
      return true;
    default:
      return false;
  }
}

INT_PTR CDlgLogin::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_CLOSE) {
    // The closing sequence closes the page whatever it is doing; posted work finds it gone.
    EndDialog(IDCANCEL);
    handled = true;
    return 0;
  }
  // A press on the page (its caption) gives it the keyboard focus, in the password edit.
  if (message == WM_NCLBUTTONDOWN && wParam == HTCAPTION && !IsChild(Hwnd(), GetFocus())) {
    SetFocus(Item(IDC_EDIT_PASSWORD));
  }
  return CPage::OnMessage(message, wParam, lParam, handled);
}

}  // namespace tessaran
