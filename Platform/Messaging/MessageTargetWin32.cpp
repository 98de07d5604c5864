// Message targets on Windows: window handles and their message queues.
#include <windows.h>
#include <objbase.h>

#include "Messaging/MessageTarget.h"

namespace plat {

namespace {

// Here a WindowHandle is an HWND.
HWND AsWindow(WindowHandle handle) { return static_cast<HWND>(handle); }

const wchar_t kTargetClass[] = L"ZarnetMessageTarget";

// The static runs the registration only once, and a class that is already registered also counts
// as success. Messages are only peeked, so the default window procedure is enough.
bool RegisterTargetClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTargetClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

bool MessageTargetExists(WindowHandle target) {
  return target != nullptr && IsWindow(AsWindow(target)) != FALSE;
}

bool PostToTarget(WindowHandle target, unsigned message, std::uintptr_t wParam,
                  std::intptr_t lParam) {
  if (target == nullptr) return false;
  return PostMessageW(AsWindow(target), message, static_cast<WPARAM>(wParam),
                      static_cast<LPARAM>(lParam)) != FALSE;
}

// initialised_ is true only when the call succeeded, so each CoUninitialize matches a successful
// CoInitializeEx.
ComThreadScope::ComThreadScope()
    : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComThreadScope::~ComThreadScope() {
  if (initialised_) CoUninitialize();
}

struct MessageTarget::State {
  HWND window = nullptr;
};

// The Windows queue sets its own limits, so capacity and wake are unused. If registration or
// creation fails, the window stays null: Handle returns null, and Peek and Wait report nothing.
MessageTarget::MessageTarget(std::size_t /*capacity*/, WakeFunction /*wake*/)
    : state_(std::make_shared<State>()) {
  if (!RegisterTargetClass()) return;
  // HWND_MESSAGE makes a message-only window, never shown, that can receive posted messages.
  state_->window = CreateWindowExW(0, kTargetClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
}

MessageTarget::~MessageTarget() {
  if (state_->window == nullptr) return;
  DestroyWindow(state_->window);
  // Drop what is still queued for the window, so that nothing reaches a later window that
  // happens to get the same handle.
  MSG msg;
  while (PeekMessageW(&msg, state_->window, 0, 0, PM_REMOVE)) {
  }
}

WindowHandle MessageTarget::Handle() const { return state_->window; }

bool MessageTarget::Peek(PostedMessage& out) {
  if (state_->window == nullptr) return false;
  MSG msg;
  // PeekMessageW reads only the calling thread's queue, so messages must be read on the thread
  // that created the window.
  if (!PeekMessageW(&msg, state_->window, 0, 0, PM_REMOVE)) return false;
  out.target = msg.hwnd;
  out.message = msg.message;
  out.wParam = static_cast<std::uintptr_t>(msg.wParam);
  out.lParam = static_cast<std::intptr_t>(msg.lParam);
  return true;
}

bool MessageTarget::Wait(PostedMessage& out, std::chrono::milliseconds timeout) {
  // A fixed deadline keeps the total wait within the timeout even when the thread wakes for other
  // messages.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Peek(out)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The extra millisecond stops a rounded-down wait from ending just before the deadline. A
    // posted message for any window of the thread ends the wait, and the loop peeks again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()) + 1,
                              QS_POSTMESSAGE);
  }
}

}  // namespace plat
