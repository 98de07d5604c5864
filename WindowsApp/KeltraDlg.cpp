#include "KeltraDlg.h"

#include <string_view>

#include "Device/DeviceMonitor.h"
#include "Device/DiskSearch.h"
#include "DlgEnumDevState.h"
#include "DlgLicense.h"
#include "DlgLogin.h"
#include "Flows/Agreement.h"
#include "Flows/Login.h"
#include "Flows/Setup.h"
#include "Flows/StartUp.h"
#include "Log/MyLog.h"
#include "Ui/TextId.h"
#include "WinPort.h"
#include "resource.h"

namespace tessaran {

namespace {

constexpr UINT kIdmAbout = 0x0010;

struct TitleSearch {
  const wchar_t* title;
  HWND found;
};

BOOL CALLBACK FindOwnWindow(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<TitleSearch*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  wchar_t text[32] = {};
  GetWindowTextW(hwnd, text, 32);
  if (wcscmp(text, search->title) != 0) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND FindOwnWindowByTitle(const wchar_t* title) {
  TitleSearch search{title, nullptr};
  EnumWindows(&FindOwnWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class AboutBox final : public CDialogBase {
 public:
  AboutBox() : CDialogBase(IDD_ABOUTBOX) {}
};

// Closes this process's top-level windows titled `title` (WM_CLOSE, at most three times while one
// is still there). Windows of other programs are never touched.
void ClosePageByTitle(const wchar_t* title) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    HWND page = FindOwnWindowByTitle(title);
    if (page == nullptr) return;
    SendMessageW(page, WM_CLOSE, 0, 0);
  }
}

}  // namespace

CKeltraDlg::CKeltraDlg(CKeltraApp& app) : CDialogBase(IDD_KELTRA_DIALOG), app_(app) {
  icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

void CKeltraDlg::SetButtonsEnabled(bool enabled) const {
  for (int id : {IDC_BUTTON_FINGERPRINT, IDC_BUTTON_PASSWORD, IDC_BUTTON_DISK}) EnableWindow(Item(id), enabled);
}

void CKeltraDlg::SetStatusText(int text) const { SetDlgItemTextW(Hwnd(), IDC_STATIC_STATUS, UiText(text).c_str()); }

BOOL CKeltraDlg::OnInitDialog() {
  SetDlgItemTextW(Hwnd(), IDC_BUTTON_FINGERPRINT, UiText(1).c_str());
  SetDlgItemTextW(Hwnd(), IDC_BUTTON_PASSWORD, UiText(2).c_str());
  SetDlgItemTextW(Hwnd(), IDC_BUTTON_DISK, UiText(3).c_str());
  SetStatusText(appcore::kTextDeviceMissing);
  if (HMENU menu = GetSystemMenu(Hwnd(), FALSE); menu != nullptr) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kIdmAbout, L"About...");
  }
  SendMessageW(Hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(Hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  InitKeltraDlg();
  OnBnClickedButtonClose();
  return TRUE;
}

void CKeltraDlg::InitKeltraDlg() {
  static const char* const kTag = "CKeltraDlg::InitKeltraDlg";
  statusFont_ = MakePointFont(L"宋体", 150);
  SendDlgItemMessageW(Hwnd(), IDC_STATIC_STATUS, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_.get()), TRUE);
  ShowWindow(Hwnd(), SW_HIDE);

  appcore::AppSession& session = app_.Session();
  app_.Port().OnStatus([this](int text) { SetStatusText(text); });

  // Device monitoring: the window's device-change notifications, filtered by the monitor. A
  // refused registration only means that the disk is not followed.
  app_.monitor = std::make_unique<appcore::DeviceMonitor>(session, [this](const appcore::DeviceChangeOutcome& outcome) {
    if (outcome.disconnected) {
      SetStatusText(appcore::kTextDeviceMissing);
      SetButtonsEnabled(false);
      OnBnClickedButtonClose();
      return;
    }
    if (outcome.search.result == appcore::SearchResult::kFound) {
      SetStatusText(appcore::kTextDeviceConnected);
      SetButtonsEnabled(true);
    }
  });
  // The system's own drives announce themselves; the emulator's disk is announced by the
  // emulator, whose events are handed to the window.
  const bool emulated = std::string_view(plat::Current().Name()) != "win32";
  deviceChange_.Start(Hwnd(), app_.monitor.get(), emulated);
  MyPrintLogA(1, kTag, "RegisterDeviceNotification count:%d\n", static_cast<int>(deviceChange_.Registered()));

  // The search window: the claim, the search and the LEDs on its worker.
  appcore::StartOutcome start;
  CDlgEnumDevState search(app_, [&] {
    start = appcore::FindAndClaimDisk(session, /*tellNoDisk=*/false);
    return start.result == appcore::StartResult::kFirstPage ? appcore::SearchResult::kFound
                                                            : appcore::SearchResult::kNotFound;
  });
  search.DoModal(Hwnd());
  app_.claim = std::move(start.claim);

  app_.LoadPictures();
  if (start.result == appcore::StartResult::kFirstPage && search.Result() == appcore::SearchResult::kFound) {
    SetStatusText(appcore::kTextDeviceConnected);
    const appcore::SetupOutcome setup = appcore::RunSetup(session);
    MyPrintLogA(1, kTag, "initDevState state:%d end:%d\n", static_cast<int>(setup.state), setup.endProgram ? 1 : 0);
    if (!setup.endProgram) OpenFirstPage();
    return;
  }
  if (start.result == appcore::StartResult::kNoDisk || start.result == appcore::StartResult::kFirstPage) {
    // Not found, or found after the window had given up: the user is told the disk is missing.
    session.searchResult = appcore::SearchResult::kNotFound;
    app_.Port().Show(appcore::Message::Note(appcore::kTextDeviceMissing));
    SetStatusText(appcore::kTextDeviceMissing);
    SetButtonsEnabled(false);
  }
}

void CKeltraDlg::OpenFirstPage() {
  app_.MakeFonts();
  const appcore::FirstPage page = appcore::OpenFirstPage(app_.Session(), app_.Places(), app_.Ini());
  if (page == appcore::FirstPage::kLogin) {
    CDlgLogin login(app_);
    login.ShowFpList();
    login.DoModal(Hwnd());
  } else if (page == appcore::FirstPage::kAgreement) {
    CDlgLicense license(app_);
    license.DoModal(Hwnd());
  }
}

void CKeltraDlg::OnBnClickedButtonClose() {
  if (closed_) return;
  closed_ = true;
  ShowWindow(Hwnd(), SW_HIDE);
  deviceChange_.Stop();
  for (const wchar_t* title : {L"SETPWD", L"ENROLL", L"LOGIN", L"LICENSE", L"FPMGTTEST"}) ClosePageByTitle(title);
  appcore::AppSession& session = app_.Session();
  // The module goes back to the bridge when a disk is current (logged by the sequence).
  appcore::RunClosingSequence(session);
  EndDialog(IDCANCEL);
}

bool CKeltraDlg::OnCommand(int id, int, HWND) {
  if (id == IDC_BUTTON_CLOSE_MAIN) {
    OnBnClickedButtonClose();
    return true;
  }
  // Enter and Esc on the hidden window do nothing.
  return id == IDOK || id == IDCANCEL;
}

INT_PTR CKeltraDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == kIdmAbout) {
        AboutBox about;
        about.DoModal(Hwnd());
        handled = true;
        return 0;
      }
      return FALSE;
    case WM_DEVICECHANGE:
    case CDeviceChange::kForwardedEvent: {
      LRESULT answer = 0;
      handled = deviceChange_.OnMessage(message, wParam, lParam, answer);
      return answer;
    }
    case WM_CLOSE: {
      OnBnClickedButtonClose();
      handled = true;
      return 0;
    }
    case WM_LBUTTONDOWN:
      // The hidden window drags by its client area, should it ever be shown.
      SendMessageW(Hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, lParam);
      handled = true;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Hwnd(), &ps);
      if (IsIconic(Hwnd())) {
        DrawIcon(dc, 0, 0, icon_);
      } else if (Gdiplus::Bitmap* bg = app_.Background()) {
        Gdiplus::Graphics graphics(dc);
        graphics.DrawImage(bg, 0, 0);
      }
      EndPaint(Hwnd(), &ps);
      handled = true;
      return 0;
    }
    default:
      return FALSE;
  }
}

}  // namespace tessaran
