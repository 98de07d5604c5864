// The enrollment page (ENROLL): records a new fingerprint. AppCore's Enrollment runs the recording
// on its worker; each report reaches the page as WM_ENROLL_PROGRESS (status, value), sent so that
// the worker waits until the page has taken it: status 2 with the progress in percent, status 0
// with the slot the module stored the fingerprint in. The page shows the percentage and two
// pictures that follow it; its main button cancels the recording and, once it is complete, names
// the fingerprint from the name field, as "Close" does. The fingerprint page reads Result()
// afterwards.
#pragma once

#include <map>
#include <memory>

#include "Fingerprint/Enrollment.h"
#include "Page.h"
#include "PngButton3.h"

namespace tessaran {

class CDlgEnroll final : public CPage {
 public:
  // `before`: the fingerprint page's list, what the module held when the recording begins.
  CDlgEnroll(CKeltraApp& app, const appcore::SlotList& before);
  ~CDlgEnroll() override;

  // Once the page has closed: the slot the module stored the fingerprint in (0: none), whether
  // the module took the name, and the name.
  appcore::EnrollResult Result() const { return result_; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  void Paint(Gdiplus::Graphics& graphics) override;

 private:
  // What the worker's reports go to; the page cuts it off when it closes.
  struct Link;

  void PlaceControls();
  // A report of the worker, on the user-interface thread.
  void EnrollFPResult(int status, int value);
  void ShowPercent(int percent);
  void OnEnrollButton();
  void OnClose();
  std::string NameText() const;
  // The page closes; the recording is released on a worker of the program (releasing it waits
  // for its thread, which may be waiting for this thread).
  void Leave();
  Gdiplus::Bitmap* Picture(int number);
  RECT AnimationArea() const;

  const appcore::SlotList before_;
  std::shared_ptr<Link> link_;
  std::unique_ptr<appcore::Enrollment> enrollment_;
  appcore::EnrollResult result_;
  int progress_ = 0;
  bool completed_ = false;
  std::map<int, std::unique_ptr<Gdiplus::Bitmap>> pictures_;
  CPngButton3 enroll_;
  CPngButton3 close_;
  Font labelFont_;
};

}  // namespace tessaran
