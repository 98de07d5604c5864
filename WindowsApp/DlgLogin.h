// The login page (LOGIN): the administrator password, checked by AppCore's login flow (module,
// disk password, the secure unit opened), then the fingerprint page; the forgotten-password link
// and the tenth wrong entry lead to the factory reset with its progress window.
#pragma once

#include "Page.h"
#include "PngButton3.h"

namespace tessaran {

class CDlgLogin final : public CPage {
 public:
  explicit CDlgLogin(CKeltraApp& app);

  // Reads the fingerprint list for the fingerprint page (the opener calls it before DoModal).
  void ShowFpList();

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;

 private:
  CPngButton3 next_;
  CPngButton3 close_;
};

}  // namespace tessaran
