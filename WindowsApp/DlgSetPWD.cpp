#include "DlgSetPWD.h"

#include <string>

#include "AES/SecureClear.h"
#include "Flows/PasswordChange.h"
#include "Log/MyLog.h"
#include "PasswordEdit.h"
#include "Ui/TextId.h"
#include "WinPort.h"
#include "resource.h"

namespace tessaran {

namespace {

constexpr int kPasswordChars = 16;
constexpr COLORREF kGreyColour = RGB(96, 96, 96);
constexpr int kEdits[] = {IDC_EDIT_OLD_PWD, IDC_EDIT_NEW_PWD, IDC_EDIT_CONFIRM_PWD};
constexpr int kLabels[] = {IDC_STATIC_OLD_PWD, IDC_STATIC_NEW_PWD, IDC_STATIC_CONFIRM_PWD};
constexpr int kFirstLabelText = 136;  // "Old Password:", "New Password:", "Confirm Password:"

}  // namespace

CDlgSetPWD::CDlgSetPWD(CKeltraApp& app) : CPage(IDD_SETPWD, app) {}

CDlgSetPWD::~CDlgSetPWD() = default;

BOOL CDlgSetPWD::OnInitDialog() {
  SetUpWindow(L"SETPWD");
  for (int id : kEdits) {
    SendDlgItemMessageW(Hwnd(), id, EM_LIMITTEXT, kPasswordChars, 0);
    SendDlgItemMessageW(Hwnd(), id, EM_SETPASSWORDCHAR, L'*', 0);
  }
  ShowWindow(Hwnd(), SW_SHOW);

  // The introduction depends on the disk's reset-password flag: read on a worker.
  std::weak_ptr<int> life = life_;
  CKeltraApp& app = app_;
  app_.StartWorker([this, &app, life] {
    const int intro = appcore::PasswordIntroText(app.Session());
    app.Port().Post([this, life, intro] {
      if (!life.expired()) SetText(IDC_STATIC_EXPLANATION, UiText(intro));
    });
  });

  for (size_t i = 0; i < std::size(kLabels); ++i) SetText(kLabels[i], UiText(kFirstLabelText + static_cast<int>(i)));
  SetText(IDC_STATIC_VERSION, L"V1.4");
  SetText(IDC_STATIC_TITLE_SETPWD, L"Tessaran Ostrel HDD");
  editFont_ = MakeFont(L"微软雅黑", 20, 60);
  for (int id : kEdits) SetFont(id, editFont_.get());
  for (int id : kLabels) SetFont(id, app_.PageFont());
  SetFont(IDC_STATIC_EXPLANATION, app_.PageFont());
  SetFont(IDC_STATIC_DRIVE, app_.PageFont());
  SetFont(IDC_BUTTON_NEXT, app_.PageFont());
  SetFont(IDC_BUTTON_SETPWD_CLOSE, app_.PageFont());
  SetFont(IDC_STATIC_TITLE_SETPWD, app_.TitleFont());
  next_.Attach(Hwnd(), IDC_BUTTON_NEXT);
  close_.Attach(Hwnd(), IDC_BUTTON_SETPWD_CLOSE);
  for (CPngButton3* button : {&next_, &close_}) button->SetButtonImages(227, 226, 228, 227);
  next_.SetButtonText(ButtonText(appcore::kButtonNext));
  close_.SetButtonText(ButtonText(appcore::kButtonClose));
  AppendDriveLetter(IDC_STATIC_DRIVE);

  PlaceControls();
  SetTransparent(IDC_STATIC_VERSION, kGreyColour);
  SetTransparent(IDC_STATIC_DRIVE, kGreyColour);
  for (int id : kLabels) SetTransparent(id);
  SetTransparent(IDC_STATIC_EXPLANATION);
  SetTransparent(IDC_STATIC_TITLE_SETPWD);
  MakeLayered();

  SetFocus(Item(IDC_EDIT_OLD_PWD));
  return FALSE;
}

void CDlgSetPWD::PlaceControls() {
  const int w = W();
  const int h = H();
  Place(IDC_BUTTON_NEXT, 110, 30, w - 200, h / 2 + 95);
  Place(IDC_BUTTON_SETPWD_CLOSE, 110, 30, w - 200, h / 2 + 210);
  Place(IDC_STATIC_DRIVE, 200, 30, 100, h / 2 + 210);
  Place(IDC_STATIC_EXPLANATION, w - 200, 150, 100, 150);
  for (size_t i = 0; i < std::size(kEdits); ++i) {
    const int y = 310 + 40 * static_cast<int>(i);
    Place(kLabels[i], 250, 20, 50, y);
    Place(kEdits[i], 220, 25, 320, y);
  }
  Place(IDC_STATIC_TITLE_SETPWD, 600, 50, 35, 45);
  Place(IDC_STATIC_VERSION, 100, 20, 100, 510);
}

void CDlgSetPWD::SetControlsEnabled(bool enabled) {
  busy_ = !enabled;
  next_.SetButtonEnabled(enabled);
  close_.SetButtonEnabled(enabled);
}

void CDlgSetPWD::OnConfirm() {
  if (busy_) return;
  MyPrintLogA(1, "CDlgSetPWD::OnBnClickedButtonConfirmSetPWD", "START\n");
  auto typed = std::make_shared<std::array<std::string, 3>>();
  for (size_t i = 0; i < typed->size(); ++i) (*typed)[i] = PasswordBytes(Item(kEdits[i]));
  SetControlsEnabled(false);
  std::weak_ptr<int> life = life_;
  CKeltraApp& app = app_;
  app_.StartWorker([this, &app, life, typed] {
    const appcore::PasswordChangeOutcome outcome =
        appcore::ChangePassword(app.Session(), (*typed)[0], (*typed)[1], (*typed)[2]);
    for (std::string& text : *typed) SecureClear(text.data(), text.size());
    app.Port().Post([this, life, outcome] {
      if (life.expired()) return;
      SetControlsEnabled(true);
      if (outcome.result != appcore::PasswordChangeResult::kChanged) return;
      succeeded_ = true;
      RememberRect();
      EndDialog(IDOK);
    });
  });
}

void CDlgSetPWD::Leave() {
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
