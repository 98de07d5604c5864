// The UI port of the Windows program: message boxes with the language texts, the main window's
// status text, the progress window's position, and work handed to the user-interface thread.
//
// A message asked for on the user-interface thread is a message box owned by the page in front;
// one asked for by a worker is a message box of the worker's own (the system runs its modal loop
// on that thread), in front of the others. Either way the caller waits for the user's answer.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Language/Language.h"
#include "Ui/UiPort.h"

namespace tessaran {

using lang::ButtonText;
using lang::UiText;

class WinPort final : public appcore::UiPort {
 public:
  // Call on the user-interface thread: the hand-over window belongs to it.
  WinPort();
  ~WinPort() override;
  WinPort(const WinPort&) = delete;
  WinPort& operator=(const WinPort&) = delete;

  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

  appcore::Answer Show(const appcore::Message& message) override;
  void SetStatus(int text) override;
  void Progress(int percent) override;
  void Post(std::function<void()> task) override;

  // Where SetStatus lands (called on the user-interface thread).
  void OnStatus(std::function<void(int)> handler) { statusHandler_ = std::move(handler); }
  // The progress window that takes the positions (WM_PROGRESS_POSITION); null: none.
  void SetProgressWindow(HWND window) { progressWindow_.store(window); }

 private:
  static LRESULT CALLBACK HandOver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  const std::thread::id uiThread_;
  HWND handOver_ = nullptr;
  std::function<void(int)> statusHandler_;
  std::atomic<HWND> progressWindow_{nullptr};
};

}  // namespace tessaran
