// The "connecting" window: a centred text with dots while a search runs on the window's worker,
// "Connecting device failed" or "Connecting device succeeded" for a second at the end. It gives up
// after the policy's time even while the worker still tries, and closes only once the worker has
// ended.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "Clock/Clock.h"
#include "Core/Session.h"
#include "DialogBase.h"
#include "KeltraApp.h"

namespace tessaran {

class CDlgEnumDevState final : public CDialogBase {
 public:
  // `search` runs on the worker and returns the search's result.
  CDlgEnumDevState(CKeltraApp& app, std::function<appcore::SearchResult()> search);
  ~CDlgEnumDevState() override;

  // The result the window closed with: kFound (IDOK) or kNotFound (IDCANCEL).
  appcore::SearchResult Result() const { return result_; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  void Tick();
  void Finish(int text, appcore::SearchResult result);

  CKeltraApp& app_;
  std::function<appcore::SearchResult()> search_;
  std::thread worker_;
  std::atomic<bool> finished_{false};
  std::atomic<appcore::SearchResult> found_{appcore::SearchResult::kRunning};
  appcore::SearchResult result_ = appcore::SearchResult::kNotFound;
  plat::Clock::TimePoint started_{};
  int ticks_ = 0;  // the timer's ticks so far (the dots follow them, whatever the clock's rate)
  Font font_;
};

}  // namespace tessaran
