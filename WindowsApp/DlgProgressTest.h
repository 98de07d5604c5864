// The progress window of the factory reset (PROGRESS): one bar from 0 to 100 that follows the
// drive format's percentages (WM_PROGRESS_POSITION). It runs modally on a worker thread of its
// own while a second worker resets the disk; the reset's end closes it.
#pragma once

#include <functional>
#include <memory>

#include "DialogBase.h"
#include "Flows/FactoryReset.h"
#include "KeltraApp.h"

namespace tessaran {

class CDlgProgressTest final : public CDialogBase {
 public:
  // Shared by the window's thread and the reset's worker: the window, once open, and whether it
  // was asked to close (a request made before it opened closes it as soon as it does).
  struct Handle;

  CDlgProgressTest(CKeltraApp& app, std::shared_ptr<Handle> handle);

  // Asks the window to close (a posted close), from any thread.
  static void Close(const std::shared_ptr<Handle>& handle);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, HWND control) override;
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  CKeltraApp& app_;
  std::shared_ptr<Handle> handle_;
};

// Starts the factory reset of the current disk: one worker runs the progress window, the other
// the reset. When the reset has ended (its message answered) the progress window is closed and,
// on the user-interface thread, a disk that did not come back ends the program through the main
// window's closing sequence; otherwise `ended` runs there with the outcome.
void StartFactoryReset(CKeltraApp& app, std::function<void(const appcore::ResetOutcome&)> ended);

}  // namespace tessaran
