// The agreement page (LICENSE): the agreement text in the language picked from the list, the box
// that accepts it, and "Next", which stores the acceptance and leads on to the password page (a
// freshly set-up disk) and the login page. AppCore's AgreementPage decides.
#pragma once

#include <memory>

#include "Flows/Agreement.h"
#include "Page.h"
#include "PngButton3.h"

namespace tessaran {

class CDlgLicense final : public CPage {
 public:
  explicit CDlgLicense(CKeltraApp& app);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;

 private:
  void ShowRows() const;
  void Next();

  std::unique_ptr<appcore::AgreementPage> page_;
  CPngButton3 next_;
  CPngButton3 close_;
};

}  // namespace tessaran
