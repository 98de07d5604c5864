/*
 * Runs the search on a worker thread started in OnInitDialog and follows it from a dialog timer on
 * the user-interface thread. The worker only writes two atomics, found_ and then finished_. Each
 * tick redraws the dots and ends the window through Finish, which shows the final text for a
 * second, stops the timer, joins the worker and ends the dialog with IDOK for kFound or IDCANCEL
 * otherwise. The destructor joins again whenever the thread is still joinable.
 */
#include "DlgEnumDevState.h"

#include <chrono>

#include "Device/DiskSearch.h"
#include "Ui/TextId.h"
#include "WinPort.h"
#include "resource.h"

namespace tessaran {

namespace {
constexpr UINT_PTR kTimer = 1;
// The timer period in milliseconds comes from appcore's search-window tick; the dot count is
// worked out from the tick count, not from elapsed time.
constexpr UINT kTickMs = static_cast<UINT>(appcore::kSearchWindowTick.count());
}  // namespace

CDlgEnumDevState::CDlgEnumDevState(CKeltraApp& app, std::function<appcore::SearchResult()> search)
    : CDialogBase(IDD_ENUMDEVSTATE), app_(app), search_(std::move(search)) {}

CDlgEnumDevState::~CDlgEnumDevState() {
  if (worker_.joinable()) worker_.join();
}

BOOL CDlgEnumDevState::OnInitDialog() {
  font_ = MakePointFont(L"宋体", 150);
  SendDlgItemMessageW(Hwnd(), IDC_STATIC_ENUMSTATE, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
  SetDlgItemTextW(Hwnd(), IDC_STATIC_ENUMSTATE, UiText(appcore::kTextConnecting).c_str());
  started_ = plat::SteadyNow();
  SetTimer(Hwnd(), kTimer, kTickMs, nullptr);
  worker_ = std::thread([this] {
    // An empty search function counts as not found, so finished_ is still set and the next tick
    // ends the window with the failure text.
    found_ = search_ ? search_() : appcore::SearchResult::kNotFound;
    finished_ = true;
  });
  return TRUE;
}

bool CDlgEnumDevState::OnCommand(int id, int, HWND) {
  // The window ends by itself; Enter and Esc do nothing.
  return id == IDOK || id == IDCANCEL;
}

INT_PTR CDlgEnumDevState::OnMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) {
  if (message == WM_TIMER && wParam == kTimer) {
    Tick();
    handled = true;
    return 0;
  }
  return FALSE;
}

void CDlgEnumDevState::Tick() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(plat::SteadyNow() - started_);
  std::wstring text = UiText(appcore::kTextConnecting);
  text.append(static_cast<size_t>(appcore::SearchWindowDotsAtTick(++ticks_)), L'.');
  SetDlgItemTextW(Hwnd(), IDC_STATIC_ENUMSTATE, text.c_str());

  // Read once, so both branches see the same value; found_ is stored before finished_, so once
  // done is true found_ holds the worker's result.
  const bool done = finished_.load();
  if (appcore::SearchWindowGivesUp(app_.Session().Policy(), elapsed) ||
      (done && found_.load() != appcore::SearchResult::kFound)) {
    Finish(appcore::kTextConnectFailed, appcore::SearchResult::kNotFound);
  } else if (done) {
    Finish(appcore::kTextConnectSucceeded, appcore::SearchResult::kFound);
  }
}

void CDlgEnumDevState::Finish(int text, appcore::SearchResult result) {
  SetDlgItemTextW(Hwnd(), IDC_STATIC_ENUMSTATE, UiText(text).c_str());
  UpdateWindow(Hwnd());
  // The sleep holds the user-interface thread for the second the final text stays visible.
  plat::SleepFor(std::chrono::seconds(1));
  KillTimer(Hwnd(), kTimer);
  // The window closes only once the worker has ended (it may still be in an attempt).
  if (worker_.joinable()) worker_.join();
  // On failure the session's search result is set to kNotFound; on success it is left as it was.
  if (result != appcore::SearchResult::kFound) app_.Session().searchResult = appcore::SearchResult::kNotFound;
  result_ = result;
  EndDialog(result == appcore::SearchResult::kFound ? IDOK : IDCANCEL);
}

}  // namespace tessaran
