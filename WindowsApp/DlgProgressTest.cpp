/*
 * Runs the factory reset's progress window and the reset itself on two workers that share one
 * Handle. The window gives its HWND to the port as the progress window, so percentages can reach
 * it as WM_PROGRESS_POSITION, and records the HWND in the handle under its mutex. When the reset
 * ends, Close either posts WM_CLOSE to the open window or sets closeAsked, which OnInitDialog
 * checks when the window opens. The outcome then goes through the port's Post.
 */
#include "DlgProgressTest.h"

#include <commctrl.h>

#include <mutex>

#include "KeltraDlg.h"
#include "Log/MyLog.h"
#include "resource.h"

namespace tessaran {

struct CDlgProgressTest::Handle {
  std::mutex mutex;
  HWND window = nullptr;
  bool closeAsked = false;
};

CDlgProgressTest::CDlgProgressTest(CKeltraApp& app, std::shared_ptr<Handle> handle)
    : CDialogBase(IDD_PROGRESS), app_(app), handle_(std::move(handle)) {}

void CDlgProgressTest::Close(const std::shared_ptr<Handle>& handle) {
  std::lock_guard<std::mutex> lock(handle->mutex);
  handle->closeAsked = true;
  // This runs under the same lock the window uses to record and clear its HWND. So either the
  // window is open and gets the post, or OnInitDialog later finds closeAsked set.
  if (handle->window != nullptr) PostMessageW(handle->window, WM_CLOSE, 0, 0);
}

BOOL CDlgProgressTest::OnInitDialog() {
  SetWindowTextW(Hwnd(), L"PROGRESS");
  SendDlgItemMessageW(Hwnd(), IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 100);
  SendDlgItemMessageW(Hwnd(), IDC_PROGRESS_BAR, PBM_SETPOS, 0, 0);
  // In front of the page that started the reset, which belongs to another thread.
  SetWindowPos(Hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  app_.Port().SetProgressWindow(Hwnd());
  std::lock_guard<std::mutex> lock(handle_->mutex);
  handle_->window = Hwnd();
  if (handle_->closeAsked) PostMessageW(Hwnd(), WM_CLOSE, 0, 0);
  return TRUE;
}

bool CDlgProgressTest::OnCommand(int id, int, HWND) {
  // The reset cannot be stopped half-way: Enter and Esc do nothing.
  return id == IDOK || id == IDCANCEL;
}

INT_PTR CDlgProgressTest::OnMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) {
  switch (message) {
    case WM_PROGRESS_POSITION: {
      const int percent = static_cast<int>(wParam);
      // The value is clamped to the bar's range of 0 to 100. For example, 130 shows as 100 and -5
      // shows as 0.
      SendDlgItemMessageW(Hwnd(), IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(percent < 0 ? 0 : percent > 100 ? 100 : percent), 0);
      handled = true;
      return 0;
    }
    case WM_CLOSE: {
      // The port is no longer given this window, and the handle's window is cleared. A later Close
      // then only sets the flag instead of posting to a window that has ended.
      app_.Port().SetProgressWindow(nullptr);
      {
        std::lock_guard<std::mutex> lock(handle_->mutex);
        handle_->window = nullptr;
      }
      EndDialog(IDOK);
      handled = true;
      return 0;
    }
    default:
      return FALSE;
  }
}

void StartFactoryReset(CKeltraApp& app, std::function<void(const appcore::ResetOutcome&)> ended) {
  auto handle = std::make_shared<CDlgProgressTest::Handle>();
  app.StartWorker([&app, handle] {
    CDlgProgressTest progress(app, handle);
    progress.DoModal(nullptr);
  });
  app.StartWorker([&app, handle, ended = std::move(ended)] {
    MyPrintLogA(1, "FormatThread", "START\n");
    const appcore::ResetOutcome outcome = appcore::RunFactoryReset(app.Session());
    MyPrintLogA(1, "FormatThread", "END result:%u text:%d lost:%d\n", outcome.result, outcome.text,
                outcome.diskLost ? 1 : 0);
    CDlgProgressTest::Close(handle);
    app.Port().Post([&app, ended, outcome] {
      if (outcome.diskLost) {
        if (CKeltraDlg* main = app.MainWindow()) main->OnBnClickedButtonClose();
        return;
      }
      if (ended) ended(outcome);
    });
  });
}

}  // namespace tessaran
