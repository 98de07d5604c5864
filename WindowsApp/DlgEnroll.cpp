/*
 * Runs an enrollment page. OnInitDialog sets up the controls and starts an appcore::Enrollment
 * whose worker reports through a Link shared with the page. Progress and completion arrive as
 * WM_ENROLL_PROGRESS sent to the page, so the worker waits while EnrollFPResult updates the
 * percent and redraws the pictures that Paint chooses from progress_. The two buttons go to the
 * enrollment's Press and Close, whose answers can call Leave. Leave cuts the link, hands the
 * enrollment to a worker to be freed and ends the dialog.
 */
#include "DlgEnroll.h"

#include <atomic>
#include <cwchar>
#include <utility>

#include "Log/MyLog.h"
#include "Platform.h"
#include "Ui/TextId.h"
#include "resource.h"

namespace tessaran {

namespace {

using appcore::EnrollPhase;
using appcore::EnrollState;

// The wParam of WM_ENROLL_PROGRESS: with kStatusComplete the lParam is the slot, with
// kStatusProgress the percent.
constexpr int kStatusComplete = 0;
constexpr int kStatusProgress = 2;
constexpr int kFramePicture = 225;
constexpr COLORREF kGrey = RGB(96, 96, 96);
constexpr COLORREF kCaptionBlue = RGB(0, 0, 132);
constexpr COLORREF kPercentGreen = RGB(0, 150, 0);

}  // namespace

// Shared by the page and the worker's callback, so the callback's data stays valid after the page
// is gone; page is atomic because Leave clears it on the page's thread while the worker reads it.
struct CDlgEnroll::Link {
  std::atomic<HWND> page{nullptr};
  // The worker's own memory of what it reported (touched on the worker only).
  int percent = -1;
  bool completed = false;
};

CDlgEnroll::CDlgEnroll(CKeltraApp& app, const appcore::SlotList& before)
    : CPage(IDD_ENROLL, app), before_(before), link_(std::make_shared<Link>()) {}

CDlgEnroll::~CDlgEnroll() { Leave(); }

BOOL CDlgEnroll::OnInitDialog() {
  const char letter = app_.Session().Letter();
  MyPrintLogA(1, "CDlgEnroll::OnInitDialog", "START Letter:%c:\n", letter != 0 ? letter : '-');
  SetUpWindow(L"ENROLL");
  SetText(IDC_STATIC_TITLE, L"Tessaran Ostrel HDD");
  SetText(IDC_STATIC_VERSION, L"V1.4");
  SetText(IDC_EDIT_NAME, L"Not Set");
  EnableWindow(Item(IDC_EDIT_NAME), FALSE);
  AttachButton(enroll_, IDC_BUTTON_ENROLL, appcore::kButtonCancel, {234, 234, 234, 234});
  AttachButton(close_, IDC_BUTTON_ENROLL_CLOSE, appcore::kButtonClose);
  AppendDriveLetter(IDC_STATIC_ENROLL_DRIVE);

  labelFont_ = MakePointFont(L"微软雅黑", 180, FW_HEAVY, GB2312_CHARSET);
  for (int id : {IDC_STATIC_INSTRUCTION, IDC_STATIC_PERCENT, IDC_STATIC_ENROLL_CAPTION}) SetFont(id, labelFont_.get());
  // The name label is narrower than its text in that font: the edit overlaps it.
  SetFont(IDC_STATIC_NAME, app_.PageFont());
  SetFont(IDC_EDIT_NAME, app_.PageFont());
  SetFont(IDC_STATIC_TITLE, app_.TitleFont());
  SetTransparent(IDC_STATIC_VERSION, kGrey);
  SetTransparent(IDC_STATIC_ENROLL_DRIVE, kGrey);
  SetTransparent(IDC_STATIC_ENROLL_CAPTION, kCaptionBlue);
  SetTransparent(IDC_STATIC_PERCENT, kPercentGreen);
  SetTransparent(IDC_STATIC_INSTRUCTION);
  SetTransparent(IDC_STATIC_NAME);
  SetTransparent(IDC_STATIC_TITLE);
  PlaceControls();

  // EnrollFPThread: every report is sent to the page, which takes it before the worker goes on.
  link_->page.store(Hwnd());
  // The callback runs on the worker. Completion is sent once, and a percent only when it changes:
  // reports of 40, 40 and 55 send two messages.
  enrollment_ = std::make_unique<appcore::Enrollment>(app_.Session(), before_, [link = link_](const EnrollState& state) {
    HWND page = link->page.load();
    if (page == nullptr) return;
    if (state.phase == EnrollPhase::kCompleted && !link->completed) {
      link->completed = true;
      SendMessageW(page, WM_ENROLL_PROGRESS, kStatusComplete, state.slot);
    } else if (state.phase == EnrollPhase::kRecording && state.percent != link->percent) {
      link->percent = state.percent;
      SendMessageW(page, WM_ENROLL_PROGRESS, kStatusProgress, state.percent);
    }
    // A cancel, or a recording given up: the page closes.
    if (state.leavePage) PostMessageW(page, WM_CLOSE, 0, 0);
  });
  // The worker starts only after the link holds the page, so its first report finds it.
  enrollment_->Start();
  MakeLayered();
  return TRUE;
}

void CDlgEnroll::PlaceControls() {
  Place(IDC_BUTTON_ENROLL_CLOSE, 110, 30, W() - 200, H() / 2 + 210);
  Place(IDC_STATIC_ENROLL_DRIVE, 200, 30, 100, H() / 2 + 210);
  Place(IDC_BUTTON_ENROLL, 150, 70, W() - 220, H() / 2);
  Place(IDC_STATIC_INSTRUCTION, W() - 200, 100, 100, 150);
  Place(IDC_STATIC_NAME, 100, 20, W() / 2 - 150, H() / 2 + 150);
  Place(IDC_EDIT_NAME, 200, 30, W() / 2 - 100, H() / 2 + 145);
  Place(IDC_STATIC_TITLE, 600, 50, 35, 45);
  Place(IDC_STATIC_VERSION, 100, 20, 100, 510);
}

void CDlgEnroll::ShowPercent(int percent) {
  wchar_t text[16];
  // For example 42 gives "42%"; 16 characters hold any int.
  std::swprintf(text, sizeof text / sizeof text[0], L"%d%%", percent);
  SetText(IDC_STATIC_PERCENT, text);
}

RECT CDlgEnroll::AnimationArea() const {
  // Both pictures of the largest sizes: the upper at (350, H/2 - 55), the lower at (400, H/2 + 90).
  return RECT{350, H() / 2 - 55, 560, H() / 2 + 160};
}

void CDlgEnroll::EnrollFPResult(int status, int value) {
  if (status == kStatusComplete) {
    ShowPercent(100);
    progress_ = 100;
    SetWindowTextW(Item(IDC_BUTTON_ENROLL), UiText(7).c_str());
    enroll_.SetButtonText(ButtonText(appcore::kButtonComplete));
    completed_ = true;
    HWND name = Item(IDC_EDIT_NAME);
    // The name edit, disabled until now, takes the focus with its text selected so a name can be
    // typed at once.
    EnableWindow(name, TRUE);
    SetFocus(name);
    SendMessageW(name, EM_SETSEL, 0, -1);
    RedrawWindow(Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  } else if (status == kStatusProgress) {
    progress_ = value;
    ShowPercent(value);
    const RECT area = AnimationArea();
    // Only the animation area is redrawn, and at once, while the worker waits in its SendMessageW.
    RedrawWindow(Hwnd(), &area, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
}

Gdiplus::Bitmap* CDlgEnroll::Picture(int number) {
  auto it = pictures_.find(number);
  // A missing resource is cached as null, so it is not searched for again and draw skips it.
  if (it == pictures_.end()) {
    std::unique_ptr<Gdiplus::Bitmap> picture;
    LoadPngResource(number, picture);
    it = pictures_.emplace(number, std::move(picture)).first;
  }
  return it->second.get();
}

void CDlgEnroll::Paint(Gdiplus::Graphics& graphics) {
  CPage::Paint(graphics);
  const auto draw = [&](int number, int x, int y) {
    if (Gdiplus::Bitmap* picture = Picture(number)) {
      graphics.DrawImage(picture, x, y, static_cast<INT>(picture->GetWidth()), static_cast<INT>(picture->GetHeight()));
    }
  };
  draw(kFramePicture, 150, 125);
  // The pictures follow progress_, which EnrollFPResult sets.
  const appcore::EnrollPictures now = appcore::WindowsEnrollPictures(progress_);
  draw(now.upper, 350, H() / 2 - 55);
  draw(now.lower, 400, H() / 2 + 90);
}

std::string CDlgEnroll::NameText() const { return plat::WideToUtf8(Text(IDC_EDIT_NAME)); }

void CDlgEnroll::OnEnrollButton() {
  if (!enrollment_) return;
  const EnrollState state = enrollment_->State();
  // The state is read before Press, so recording reflects the moment of the press.
  const bool recording = state.workerRunning && state.phase == EnrollPhase::kRecording;
  const appcore::EnrollStep step = enrollment_->Press(NameText());
  if (recording) {
    // The worker stops after its current read; the page closes when it has.
    enroll_.SetButtonEnabled(false);
    EnableWindow(Item(IDC_BUTTON_ENROLL), FALSE);
    SetWindowTextW(Item(IDC_BUTTON_ENROLL), UiText(appcore::kTextCancelling).c_str());
    enroll_.SetButtonText(ButtonText(appcore::kButtonCancelling));
  }
  if (step.leave) Leave();
}

void CDlgEnroll::OnClose() {
  if (!enrollment_) return;
  if (enrollment_->Close(NameText()).leave) Leave();
}

bool CDlgEnroll::OnCommand(int id, int, HWND) {
  switch (id) {
    case IDC_BUTTON_ENROLL:
      OnEnrollButton();
      return true;
    case IDC_BUTTON_ENROLL_CLOSE:
      OnClose();
      return true;
    case IDCANCEL:
      // Esc, or the program closing its pages: a recording still running is cancelled.
      Leave();
      return true;
    case IDOK:
      return true;  // Enter does nothing here
    default:
      return false;
  }
}

INT_PTR CDlgEnroll::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_ENROLL_PROGRESS) {
    EnrollFPResult(static_cast<int>(wParam), static_cast<int>(lParam));
    handled = true;
    return 0;
  }
  return CPage::OnMessage(message, wParam, lParam, handled);
}

void CDlgEnroll::Leave() {
  // Cleared first, so a report whose callback reads the link after this is dropped.
  link_->page.store(nullptr);
  if (enrollment_) {
    result_ = enrollment_->Result();
    MyPrintLogA(1, "CDlgEnroll::Leave", "slot:%d named:%d\n", result_.slot, result_.named ? 1 : 0);
    // The enrollment's last reference goes to a worker started by the app, so it is destroyed
    // there and not on the page's thread.
    std::shared_ptr<appcore::Enrollment> released(std::move(enrollment_));
    app_.StartWorker([released]() mutable { released.reset(); });
  }
  // Once the dialog's window is gone, as when the destructor calls Leave, only the link is
  // cleared; otherwise the page's rectangle is remembered before the dialog ends.
  if (Hwnd() != nullptr) {
    RememberRect();
    EndDialog(IDCANCEL);
  }
}

}  // namespace tessaran
