// What the login page and the password page share: password edits (16 characters shown as "*",
// read as the module's bytes), the product title and version, "Next" and "Close" as picture
// buttons, the drive label with the current letter, their places on the picture, and work handed
// to a worker whose end comes back to the page only while the page is still there.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "Page.h"
#include "PngButton3.h"

namespace tessaran {

// The edit's text converted to single bytes in the thread's code page. The wide copy read from
// the edit is cleared before the function returns; the caller clears the bytes after use.
std::string PasswordBytes(HWND edit);

class CPasswordPage : public CPage {
 protected:
  CPasswordPage(int templateId, CKeltraApp& app, int closeId, int titleId);

  // Window title, edits, texts, fonts, buttons and places of the shared controls; the page then
  // places and colours its own controls and calls MakeLayered().
  void SetUpCommon(const wchar_t* windowTitle, std::initializer_list<int> edits);
  // The drive label's own text with the current letter (it changes when the disk's units switch).
  void UpdateDriveLabel();
  // "Next" and "Close" as the page's state allows; busy_ is their opposite.
  void SetButtonsEnabled(bool enabled);
  // Runs `work` on a worker, then `done` on the user-interface thread unless the page is gone.
  template <typename Result>
  void RunOnWorker(std::function<Result()> work, std::function<void(const Result&)> done);

  CPngButton3 next_;
  CPngButton3 close_;
  bool busy_ = false;
  // Posted work finds the page gone when this is gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);

 private:
  int closeId_;
  int titleId_;
  std::wstring driveLabel_;
  Font inputFont_;
  Font smallFont_;
};

template <typename Result>
void CPasswordPage::RunOnWorker(std::function<Result()> work, std::function<void(const Result&)> done) {
  std::weak_ptr<int> life = life_;
  CKeltraApp& app = app_;
  app_.StartWorker([&app, life, work = std::move(work), done = std::move(done)] {
    Result result = work();
    app.Port().Post([life, done, result] {
      if (!life.expired()) done(result);
    });
  });
}

}  // namespace tessaran
