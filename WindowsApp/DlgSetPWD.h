// The password page (SETPWD): the old password, the new one and its confirmation; AppCore's
// password change checks the rules and changes the module's PIN and the disk password together.
// Opened by the agreement page after a fresh set-up and by the fingerprint page.
#pragma once

#include "PasswordPage.h"

namespace tessaran {

class CDlgSetPWD final : public CPasswordPage {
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
  // "Next", Enter and the hidden confirm button: the change, on a worker.
  void OnConfirm();
  // "Close", the hidden back and close buttons and Esc.
  void Leave();

  bool succeeded_ = false;
};

}  // namespace tessaran
