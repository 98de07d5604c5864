// The UI port of the GTK program: message boxes, the status label, progress and the hand-over to
// the UI thread.
//
// A message asked for on the UI thread is shown at once as a modal dialog. A message asked for by
// a worker thread becomes the pending request, which the 100 ms UI timer (deal_time) shows; the
// worker waits for the user's answer (a question is never answered on the user's behalf). Once the
// program is ending, requests are answered Cancel at once so that no worker waits for a window
// that will not come.
//
// Every message dialog gets the window class "zarnet-message-<row>" (or "zarnet-message" for a
// literal text) so that a test can tell which text it shows.
#pragma once

#include <gtk/gtk.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Language/Language.h"
#include "Ui/UiPort.h"

namespace keltra {

using lang::ButtonText;
using lang::UiText;

class GtkPort final : public appcore::UiPort {
 public:
  GtkPort();
  ~GtkPort() override;

  // Starts the 100 ms timer; call on the UI thread once the toolkit is initialised.
  void StartTimer();
  // The program is ending: pending and later requests are answered Cancel, and a dialog that is
  // showing now is closed with Cancel (an interrupt must not wait for the user).
  void Shutdown();
  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

  appcore::Answer Show(const appcore::Message& message) override;
  void SetStatus(int text) override;
  void Progress(int percent) override;
  void Post(std::function<void()> task) override;

  // Where SetStatus and Progress land (called on the UI thread); empty: nowhere.
  void OnStatus(std::function<void(int)> handler) { statusHandler_ = std::move(handler); }
  void OnProgress(std::function<void(int)> handler);

  // The modal dialog itself (MessageBoxEx), on the UI thread.
  appcore::Answer MessageBoxEx(const appcore::Message& message);

 private:
  struct Request {
    appcore::Message message;
    std::optional<appcore::Answer> answer;
  };
  static gboolean DealTime(gpointer self);
  void ShowPending();

  const std::thread::id uiThread_;
  guint timer_ = 0;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<Request*> pending_;
  std::vector<GtkWidget*> dialogs_;  // the dialogs showing now, innermost last (UI thread only)
  bool showing_ = false;
  bool ending_ = false;
  std::function<void(int)> statusHandler_;
  std::mutex progressMutex_;
  std::function<void(int)> progressHandler_;
};

}  // namespace keltra
