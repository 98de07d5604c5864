// The login page (LOGIN): the administrator password, checked by AppCore's login flow (module,
// disk password, the secure unit opened), then the fingerprint page; the forgotten-password link
// and the tenth wrong entry lead to the factory reset with its progress window.
//
// The check runs on a worker with the page's controls disabled. When the flow has switched the
// disk's units, the search window shows on the page until the check has ended.
#pragma once

#include <memory>

#include "Flows/Login.h"
#include "PasswordPage.h"

namespace tessaran {

class CDlgLogin final : public CPasswordPage {
 public:
  explicit CDlgLogin(CKeltraApp& app);
  ~CDlgLogin() override;

  // Reads the fingerprint list for the fingerprint page (the opener calls it before DoModal).
  void ShowFpList();

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  struct Check;

  void SetControlsEnabled(bool enabled);
  // "Next", Enter (while "Next" is enabled) and the hidden confirm button.
  void OnNext();
  // On the user-interface thread once the check has ended (after the search window, if any).
  void CheckEnded(const appcore::LoginOutcome& outcome);
  // The search window over the page while the disk comes back, then the check's end.
  void ShowSearchWindow(const std::shared_ptr<Check>& check);
  void OnForgetPassword();
  void StartReset();
  void OpenFingerprintPage();
};

}  // namespace tessaran
