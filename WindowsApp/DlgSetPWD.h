// The password page (SETPWD): the old password, the new one and its confirmation; AppCore's
// password change checks the rules and changes the module's PIN and the disk password together.
// Opened by the agreement page after a fresh set-up and by the fingerprint page.
#pragma once

#include <array>
#include <memory>

#include "Page.h"
#include "PngButton3.h"

namespace tessaran {

class CDlgSetPWD final : public CPage {
 public:
  explicit CDlgSetPWD(CKeltraApp& app);
  ~CDlgSetPWD() override;

  // The password was changed before the page closed.
  bool Succeeded() const { return succeeded_; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  void PlaceControls();
  void SetControlsEnabled(bool enabled);
  // "Next", Enter and the hidden confirm button: the change, on a worker.
  void OnConfirm();
  // "Close", the hidden back button and Esc.
  void Leave();

  CPngButton3 next_;
  CPngButton3 close_;
  Font editFont_;
  bool busy_ = false;
  bool succeeded_ = false;
  // Posted work finds the page gone when this is gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tessaran
