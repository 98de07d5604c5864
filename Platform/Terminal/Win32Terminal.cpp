// The terminal on Windows: the console's modes for the echo, a console control handler for Ctrl-C,
// Ctrl-Break and closing the console.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "Terminal/Terminal.h"
#include "TerminalLine.h"

namespace plat::term {
namespace {

// Set by the control handler or RequestInterrupt and read through Interrupted. It stays set until
// ClearInterrupt is called.
std::atomic<bool> g_interrupted{false};
std::mutex g_scopeMutex;
// Counts nested InterruptScopes, so the handler is installed by the outermost scope and removed
// when the last one ends.
int g_scopeDepth = 0;

// TRUE marks these three events as handled here. Every other event type is passed on to the next
// handler.
BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_interrupted = true;
      return TRUE;
    default:
      return FALSE;
  }
}

// Writes nothing for an invalid handle or empty text. A short or failed write is ignored.
void WriteTo(HANDLE out, std::string_view text) {
  DWORD written = 0;
  if (out != INVALID_HANDLE_VALUE && !text.empty())
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Reads a line from the console; Ctrl-C under the scope ends the read.
ReadResult ReadLineFrom(HANDLE in, std::string& line, size_t limit) {
  return detail::CollectLine(
      [in](char& c) {
        DWORD got = 0;
        // A failed read or a read of zero bytes ends the line. If the flag is set by then,
        // CollectLine reports kInterrupted rather than kEnded.
        if (ReadConsoleA(in, &c, 1, &got, nullptr) && got == 1) return detail::ByteRead::kByte;
        Sleep(0);  // the control handler runs on a thread of its own: let it set the flag first
        return detail::ByteRead::kEnded;
      },
      line, limit);
}

}  // namespace

bool StdinIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

InterruptScope::InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scopeMutex);
  if (g_scopeDepth++ == 0) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptScope::~InterruptScope() {
  std::lock_guard<std::mutex> lock(g_scopeMutex);
  if (--g_scopeDepth == 0) SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool Interrupted() { return g_interrupted; }
void RequestInterrupt() { g_interrupted = true; }
void ClearInterrupt() { g_interrupted = false; }

ReadResult ReadHidden(std::string_view prompt, std::string& line, size_t limit) {
  const InterruptScope interrupts;
  // The console is opened by name, so the hidden read works even when standard input or output is
  // redirected.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return ReadResult::kNoTerminal;
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  // A handle whose mode can't be read is not a console. Both handles are closed before giving up.
  if (!GetConsoleMode(in, &saved)) {
    CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return ReadResult::kNoTerminal;
  }
  WriteTo(out, prompt);
  // Echo is cleared and line input forced on, since echo applies only with line input. Processed
  // input lets Ctrl-C reach the handler.
  SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  const ReadResult result = ReadLineFrom(in, line, limit);
  SetConsoleMode(in, saved);
  // The Enter key was not echoed, so the line end is written here.
  WriteTo(out, "\r\n");
  CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return result;
}

ReadResult ReadLine(std::string_view prompt, std::string& line, size_t limit) {
  if (!StdinIsTerminal()) return ReadResult::kNoTerminal;
  const InterruptScope interrupts;
  WriteTo(GetStdHandle(STD_ERROR_HANDLE), prompt);
  const ReadResult result = ReadLineFrom(GetStdHandle(STD_INPUT_HANDLE), line, limit);
  // Only an interrupted read gets a line end, because a completed read echoed its own Enter.
  if (result == ReadResult::kInterrupted) WriteTo(GetStdHandle(STD_ERROR_HANDLE), "\r\n");
  return result;
}

}  // namespace plat::term
