/*
 * Builds the agreement page's controls, fills the language combo from kAgreementLanguages and the
 * list box from AgreementPage's rows, and hands each click to page_, which decides. The check box
 * and its caption both change the acceptance through page_, and the box's tick is then set from
 * page_->Checked(). Next hides this page and runs, in order, the password page when page_ asks for
 * it and then the login page, each at the place the previous page was left; this page then ends
 * with IDOK.
 */
#include "DlgLicense.h"

#include "DlgLogin.h"
#include "DlgSetPWD.h"
#include "Platform.h"
#include "Ui/TextId.h"
#include "WinPort.h"
#include "resource.h"

namespace tessaran {

namespace {
constexpr COLORREF kGrey = RGB(96, 96, 96);
}  // namespace

CDlgLicense::CDlgLicense(CKeltraApp& app) : CPage(IDD_LICENSE, app) {}

BOOL CDlgLicense::OnInitDialog() {
  // page_ is created here, not in the constructor; ShowRows and OnCommand dereference it, so
  // neither may run before this line.
  page_ = std::make_unique<appcore::AgreementPage>(app_.Session(), app_.Places(), app_.Ini());
  SetUpWindow(L"LICENSE", Placement::kSizeOnly);

  for (int id : {IDC_CHECK_ACCEPT, IDC_STATIC_DRIVE, IDC_STATIC_ACCEPT}) SetFont(id, app_.PageFont());
  SetFont(IDC_STATIC_TITLE, app_.TitleFont());
  SetText(IDC_STATIC_TITLE, L"Tessaran Ostrel HDD");
  SetText(IDC_STATIC_VERSION, L"V1.4");

  AttachButton(next_, IDC_BUTTON_NEXT, appcore::kButtonNext);
  AttachButton(close_, IDC_BUTTON_CLOSE, appcore::kButtonClose);
  AppendDriveLetter(IDC_STATIC_DRIVE);

  HWND combo = Item(IDC_COMBO_LANGUAGE);
  for (std::string_view name : appcore::kAgreementLanguages) {
    const std::wstring wide = plat::Utf8ToWide(name);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  // The combo starts on its first entry; ShowRows below shows whichever language page_ currently
  // holds.
  SendMessageW(combo, CB_SETCURSEL, 0, 0);

  const int w = W();
  const int h = H();
  // The list leaves 100 pixels on each side; an 800x600 page gives a 600x220 list at (100, 160).
  Place(IDC_LIST_AGREEMENT, w - 200, h / 2 - 80, 100, 160);
  Place(IDC_CHECK_ACCEPT, 18, 30, 100, h / 2 + 95);
  Place(IDC_STATIC_ACCEPT, 200, 20, 120, h / 2 + 98);
  Place(IDC_BUTTON_NEXT, 110, 30, w - 200, h / 2 + 95);
  // A combo box's height includes its dropped list: the field stays 30 high, the list shows all
  // five names.
  Place(IDC_COMBO_LANGUAGE, 110, 30 + 5 * 24, w - 400, h / 2 + 95);
  Place(IDC_BUTTON_CLOSE, 110, 30, w - 200, h / 2 + 210);
  Place(IDC_STATIC_DRIVE, 200, 30, 100, h / 2 + 210);
  Place(IDC_STATIC_VERSION, 100, 20, 100, 510);
  Place(IDC_STATIC_TITLE, 600, 50, 35, 45);

  for (int id : {IDC_CHECK_ACCEPT, IDC_STATIC_DRIVE, IDC_STATIC_ACCEPT, IDC_STATIC_VERSION}) SetTransparent(id, kGrey);
  SetTransparent(IDC_STATIC_TITLE);

  ShowRows();
  MakeLayered();
  return TRUE;
}

void CDlgLicense::ShowRows() const {
  HWND list = Item(IDC_LIST_AGREEMENT);
  // Clearing first makes a change of language replace the rows rather than append to them.
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::wstring& row : page_->Rows()) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
}

void CDlgLicense::Next() {
  const appcore::AgreementNext next = page_->Next();
  // On kStay the page remains shown and nothing else happens.
  if (next == appcore::AgreementNext::kStay) return;
  RememberRect();
  ShowWindow(Hwnd(), SW_HIDE);
  RECT at = LeftAt();
  if (next == appcore::AgreementNext::kPasswordPage) {
    CDlgSetPWD password(app_);
    password.SetPosition(at);
    password.DoModal(Hwnd());
    // The login page opens where the password page was left, not where this page was.
    at = password.LeftAt();
  }
  CDlgLogin login(app_);
  login.SetPosition(at);
  // The login page hands the fingerprint page the list it read, as after a later start.
  login.ShowFpList();
  login.DoModal(Hwnd());
  // Whatever the login page ends with, this page ends with IDOK.
  EndDialog(IDOK);
}

bool CDlgLicense::OnCommand(int id, int notifyCode, HWND) {
  switch (id) {
    case IDOK:  // Return
    case IDC_BUTTON_NEXT:
      Next();
      return true;
    case IDCANCEL:  // Escape
    case IDC_BUTTON_CLOSE:
      EndDialog(IDCANCEL);
      return true;
    case IDC_CHECK_ACCEPT:
      if (notifyCode != BN_CLICKED) return false;
      page_->ClickCheckBox();
      // The tick is set from page_ rather than left to the control, so it shows page_->Checked();
      // Next's enabled state follows page_->NextEnabled().
      CheckDlgButton(Hwnd(), IDC_CHECK_ACCEPT, page_->Checked() ? BST_CHECKED : BST_UNCHECKED);
      next_.SetButtonEnabled(page_->NextEnabled());
      return true;
    case IDC_STATIC_ACCEPT:
      if (notifyCode != STN_CLICKED) return false;
      page_->ClickCaption();
      CheckDlgButton(Hwnd(), IDC_CHECK_ACCEPT, page_->Checked() ? BST_CHECKED : BST_UNCHECKED);
      return true;
    case IDC_COMBO_LANGUAGE: {
      if (notifyCode != CBN_SELCHANGE) return false;
      const LRESULT index = SendMessageW(Item(IDC_COMBO_LANGUAGE), CB_GETCURSEL, 0, 0);
      // CB_GETCURSEL returns CB_ERR (-1) when nothing is selected, hence the check; rows are
      // rebuilt only when ChooseLanguage reports a change.
      if (index >= 0 && page_->ChooseLanguage(static_cast<size_t>(index))) ShowRows();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tessaran
