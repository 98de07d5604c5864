/*
 * Lays out the password page's three labelled edits, then hands the typed old, new and
 * confirmation passwords to AppCore's ChangePassword on a worker while the buttons are disabled.
 * The second RunOnWorker callback re-enables the buttons. Only on kChanged does it set succeeded_
 * for Succeeded() and end the page with IDOK. Every way out records the window's rectangle with
 * RememberRect before EndDialog.
 */
#include "DlgSetPWD.h"

#include <array>
#include <string>

#include "AES/SecureClear.h"
#include "Flows/PasswordChange.h"
#include "Log/MyLog.h"
#include "WinPort.h"
#include "resource.h"

namespace tessaran {

namespace {
constexpr int kEdits[] = {IDC_EDIT_OLD_PWD, IDC_EDIT_NEW_PWD, IDC_EDIT_CONFIRM_PWD};
constexpr int kLabels[] = {IDC_STATIC_OLD_PWD, IDC_STATIC_NEW_PWD, IDC_STATIC_CONFIRM_PWD};
constexpr int kFirstLabelText = 136;  // "Old Password:", "New Password:", "Confirm Password:"
}  // namespace

CDlgSetPWD::CDlgSetPWD(CKeltraApp& app)
    : CPasswordPage(IDD_SETPWD, app, IDC_BUTTON_SETPWD_CLOSE, IDC_STATIC_TITLE_SETPWD) {}

CDlgSetPWD::~CDlgSetPWD() = default;

BOOL CDlgSetPWD::OnInitDialog() {
  SetUpCommon(L"SETPWD", {IDC_EDIT_OLD_PWD, IDC_EDIT_NEW_PWD, IDC_EDIT_CONFIRM_PWD});
  for (size_t i = 0; i < std::size(kLabels); ++i) {
    // Rows are 40 apart from 310, so labels and edits sit at y 310, 350 and 390. Labels are at x
    // 50 and edits at x 320.
    const int y = 310 + 40 * static_cast<int>(i);
    SetText(kLabels[i], UiText(kFirstLabelText + static_cast<int>(i)));
    SetFont(kLabels[i], app_.PageFont());
    Place(kLabels[i], 250, 20, 50, y);
    Place(kEdits[i], 220, 25, 320, y);
    SetTransparent(kLabels[i]);
  }
  SetFont(IDC_STATIC_EXPLANATION, app_.PageFont());
  Place(IDC_STATIC_EXPLANATION, W() - 200, 150, 100, 150);
  SetTransparent(IDC_STATIC_EXPLANATION);
  MakeLayered();

  // The introduction depends on the disk's reset-password flag, read on a worker.
  RunOnWorker<int>([&session = app_.Session()] { return appcore::PasswordIntroText(session); },
                   [this](const int& intro) { SetText(IDC_STATIC_EXPLANATION, UiText(intro)); });

  SetFocus(Item(IDC_EDIT_OLD_PWD));
  // Returning FALSE keeps the focus set above. TRUE would let the dialog manager move it to the
  // first control.
  return FALSE;
}

void CDlgSetPWD::OnConfirm() {
  if (busy_) return;
  MyPrintLogA(1, "CDlgSetPWD::OnBnClickedButtonConfirmSetPWD", "START\n");
  // The strings are in a shared copy, so the worker still owns them after this method returns.
  // They are wiped with SecureClear once ChangePassword has used them.
  auto typed = std::make_shared<std::array<std::string, 3>>();
  for (size_t i = 0; i < typed->size(); ++i) (*typed)[i] = PasswordBytes(Item(kEdits[i]));
  SetButtonsEnabled(false);
  RunOnWorker<appcore::PasswordChangeOutcome>(
      [&session = app_.Session(), typed] {
        const appcore::PasswordChangeOutcome outcome =
            appcore::ChangePassword(session, (*typed)[0], (*typed)[1], (*typed)[2]);
        for (std::string& text : *typed) SecureClear(text.data(), text.size());
        return outcome;
      },
      [this](const appcore::PasswordChangeOutcome& outcome) {
        SetButtonsEnabled(true);
        // Any other result leaves the page open with its buttons enabled for another try.
        if (outcome.result != appcore::PasswordChangeResult::kChanged) return;
        succeeded_ = true;
        RememberRect();
        EndDialog(IDOK);
      });
}

void CDlgSetPWD::Leave() {
  // While busy_ is set, Close and Esc do nothing, so the page cannot end in the middle of a
  // change.
  if (busy_) return;
  RememberRect();
  EndDialog(IDCANCEL);
}

bool CDlgSetPWD::OnCommand(int id, int, HWND) {
  switch (id) {
    case IDOK:  // Enter
    case IDC_BUTTON_NEXT:
    case IDC_BUTTON_CONFIRM:
      OnConfirm();
      return true;
    case IDCANCEL:  // Esc
    case IDC_BUTTON_BACK:
    case IDC_BUTTON_SETPWD_CLOSE:
    case IDC_BUTTON_CLOSE:
      Leave();
      return true;
    default:
      return false;
  }
}

INT_PTR CDlgSetPWD::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_CLOSE) {
    // The closing sequence closes the page whatever it is doing; posted work finds it gone.
    RememberRect();
    EndDialog(IDCANCEL);
    handled = true;
    return 0;
  }
  return CPage::OnMessage(message, wParam, lParam, handled);
}

}  // namespace tessaran
