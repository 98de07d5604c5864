/*
 * Sets up the controls the login and password pages share: masked and length-limited edits, fonts,
 * the title and version texts, the Next and Close picture buttons, and positions worked out from
 * the background size. The drive label's template text is saved once, so UpdateDriveLabel can
 * rebuild it with the current letter each time it is called. SetButtonsEnabled keeps busy_ the
 * opposite of the buttons' state.
 */
#include "PasswordPage.h"

#include "AES/SecureClear.h"
#include "Platform.h"
#include "Ui/TextId.h"
#include "WinPort.h"
#include "resource.h"

namespace tessaran {

namespace {
constexpr int kPasswordChars = 16;
constexpr COLORREF kGreyColour = RGB(96, 96, 96);
}  // namespace

std::string PasswordBytes(HWND edit) {
  std::wstring typed = WindowText(edit);
  std::string bytes = plat::WideToAnsi(typed);  // converted in place into the result
  SecureClear(typed.data(), typed.size() * sizeof(wchar_t));
  return bytes;
}

CPasswordPage::CPasswordPage(int templateId, CKeltraApp& app, int closeId, int titleId)
    : CPage(templateId, app), closeId_(closeId), titleId_(titleId) {}

void CPasswordPage::SetUpCommon(const wchar_t* windowTitle, std::initializer_list<int> edits) {
  SetUpWindow(windowTitle);
  inputFont_ = MakeFont(L"微软雅黑", 20, 60);
  smallFont_ = MakeFont(L"微软雅黑", 15, FW_NORMAL);
  for (int id : edits) {
    // The limit counts characters, not the bytes that PasswordBytes later produces from them.
    SendDlgItemMessageW(Hwnd(), id, EM_LIMITTEXT, kPasswordChars, 0);
    SendDlgItemMessageW(Hwnd(), id, EM_SETPASSWORDCHAR, L'*', 0);
    SetFont(id, inputFont_.get());
  }
  for (int id : {IDC_BUTTON_NEXT, closeId_, static_cast<int>(IDC_STATIC_DRIVE)}) SetFont(id, app_.PageFont());
  SetFont(IDC_STATIC_VERSION, smallFont_.get());
  SetFont(titleId_, app_.TitleFont());
  SetText(titleId_, L"Tessaran Ostrel HDD");
  SetText(IDC_STATIC_VERSION, L"V1.4");

  AttachButton(next_, IDC_BUTTON_NEXT, appcore::kButtonNext);
  AttachButton(close_, closeId_, appcore::kButtonClose);
  // Saved before UpdateDriveLabel appends the letter. Later updates then start from the template
  // text instead of adding a second letter.
  driveLabel_ = Text(IDC_STATIC_DRIVE);
  UpdateDriveLabel();

  const int w = W();
  const int h = H();
  // Positions follow the background size. With the 880x540 fallback, Next sits at (680, 365) and
  // Close at (680, 480).
  Place(IDC_BUTTON_NEXT, 110, 30, w - 200, h / 2 + 95);
  Place(closeId_, 110, 30, w - 200, h / 2 + 210);
  Place(IDC_STATIC_DRIVE, 200, 30, 100, h / 2 + 210);
  Place(titleId_, 600, 50, 35, 45);
  Place(IDC_STATIC_VERSION, 100, 20, 100, 510);
  SetTransparent(IDC_STATIC_VERSION, kGreyColour);
  SetTransparent(IDC_STATIC_DRIVE, kGreyColour);
  SetTransparent(titleId_);
}

void CPasswordPage::UpdateDriveLabel() {
  SetText(IDC_STATIC_DRIVE, driveLabel_);
  AppendDriveLetter(IDC_STATIC_DRIVE);
}

void CPasswordPage::SetButtonsEnabled(bool enabled) {
  busy_ = !enabled;
  next_.SetButtonEnabled(enabled);
  close_.SetButtonEnabled(enabled);
}

}  // namespace tessaran
