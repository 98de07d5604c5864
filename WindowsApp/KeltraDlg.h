// The main window: hidden for the whole run. Its start finds the disk (the search window), sets
// disk and module up and runs the first page; when that page closes, the closing sequence gives
// the module back and the program ends. Meanwhile it follows the disk through device monitoring:
// a disk that is gone ends the program after text 6.
// Device monitoring: DeviceChange.h.
#pragma once

#include "DeviceChange.h"
#include "DialogBase.h"
#include "KeltraApp.h"

namespace tessaran {

class CKeltraDlg final : public CDialogBase {
 public:
  explicit CKeltraDlg(CKeltraApp& app);

  // The closing sequence: the pages closed by their titles, the module given back when a disk is
  // current, the window ended. Runs once; later calls do nothing.
  void OnBnClickedButtonClose();

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  void InitKeltraDlg();
  void OpenFirstPage();
  void SetButtonsEnabled(bool enabled) const;
  void SetStatusText(int text) const;

  CKeltraApp& app_;
  Font statusFont_;
  HICON icon_ = nullptr;
  bool closed_ = false;
  CDeviceChange deviceChange_;
};

}  // namespace tessaran
