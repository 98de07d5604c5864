/*
 * Implements the Windows UI port. A hidden message-only window, created on the user-interface
 * thread, receives kRunTask messages whose lParam owns a heap-allocated task, and HandOver runs
 * that task and frees it. Post wraps each task this way. SetStatus goes through Post, so the
 * status handler runs on that thread, while Progress posts positions straight to the progress
 * window. Show builds a message box from language texts or literal UTF-8 texts.
 */
#include "WinPort.h"

#include <memory>

#include "Language/Language.h"
#include "Platform.h"
#include "resource.h"

namespace tessaran {

using appcore::Answer;
using appcore::Buttons;
using appcore::Icon;
using appcore::Message;

namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kHandOverClass[] = L"TessaranHandOver";

std::wstring MessageText(const Message& m) {
  // A negative text id means the message carries its own UTF-8 text instead of a language text.
  return m.text >= 0 ? UiText(m.text, m.value) : plat::Utf8ToWide(m.literal);
}
std::wstring CaptionText(const Message& m) {
  return m.caption >= 0 ? UiText(m.caption) : plat::Utf8ToWide(m.literalCaption);
}

}  // namespace

WinPort::WinPort() : uiThread_(std::this_thread::get_id()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WinPort::HandOver;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHandOverClass;
  RegisterClassExW(&wc);  // a second port of the process finds the class registered
  // A message-only parent keeps the window invisible. It only receives posted tasks on the thread
  // that created it.
  handOver_ = CreateWindowExW(0, kHandOverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

WinPort::~WinPort() {
  if (handOver_ != nullptr) {
    // Tasks still queued are freed, not run.
    MSG msg;
    while (PeekMessageW(&msg, handOver_, kRunTask, kRunTask, PM_REMOVE)) {
      delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    }
    DestroyWindow(handOver_);
  }
}

LRESULT CALLBACK WinPort::HandOver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTask) {
    // From here the task is owned and is freed once it has run. A null or empty function is freed
    // without being run.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    if (task && *task) (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

Answer WinPort::Show(const Message& message) {
  UINT flags = message.buttons == Buttons::kOkCancel ? MB_OKCANCEL : MB_OK;
  switch (message.icon) {
    case Icon::kWarning:
      flags |= MB_ICONWARNING;
      break;
    case Icon::kError:
      flags |= MB_ICONERROR;
      break;
    case Icon::kInformation:
      break;
  }
  HWND owner = nullptr;
  // A worker has no page to own the box, so the box is made topmost and brought to the foreground
  // instead.
  if (OnUiThread()) {
    owner = GetActiveWindow();
  } else {
    flags |= MB_SETFOREGROUND | MB_TOPMOST;
  }
  const std::wstring text = MessageText(message);
  const std::wstring caption = CaptionText(message);
  const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  // Any answer other than OK counts as cancel.
  return answer == IDOK ? Answer::kOk : Answer::kCancel;
}

void WinPort::SetStatus(int text) {
  Post([this, text] {
    if (statusHandler_) statusHandler_(text);
  });
}

void WinPort::Progress(int percent) {
  if (HWND window = progressWindow_.load(); window != nullptr) {
    PostMessageW(window, WM_PROGRESS_POSITION, static_cast<WPARAM>(percent), 0);
  }
}

void WinPort::Post(std::function<void()> task) {
  // Without a hand-over window, the UI thread runs the task at once, but a task from a worker is
  // dropped. A failed post also drops the task.
  if (OnUiThread() && handOver_ == nullptr) {
    task();
    return;
  }
  auto* held = new std::function<void()>(std::move(task));
  if (handOver_ == nullptr || !PostMessageW(handOver_, kRunTask, 0, reinterpret_cast<LPARAM>(held))) delete held;
}

}  // namespace tessaran
