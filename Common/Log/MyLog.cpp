#include "Log/MyLog.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <thread>
#include <vector>

#include "Platform.h"

namespace {

std::wstring g_logPath;
std::atomic<int> g_writerBusy{0};

constexpr size_t kMaxChars = mylog::kMessageChars - 1;

// Cuts a message to its first kMaxChars characters. Where wide text is UTF-16, a character
// outside the basic plane takes two units: a cut never keeps the first of them alone.
void CutToMessage(std::wstring& text) {
  if (text.size() <= kMaxChars) return;
  text.resize(kMaxChars);
  if constexpr (sizeof(wchar_t) == 2) {
    const auto last = static_cast<unsigned>(text.back());
    if (last >= 0xD800 && last <= 0xDBFF) text.pop_back();
  }
}

// Formats into at most kMessageChars - 1 characters, however long the full text would be.
std::wstring FormatWide(const wchar_t* format, va_list args) {
  std::vector<wchar_t> buffer(mylog::kMessageChars);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n >= 0) {
      std::wstring text(buffer.data(), static_cast<size_t>(n));
      CutToMessage(text);
      return text;
    }
    // vswprintf cannot tell how long the text would be: grow and try again, within reason.
    if (buffer.size() >= (1u << 22)) {
      std::wstring text(buffer.data(), wcsnlen(buffer.data(), mylog::kMessageChars));
      CutToMessage(text);
      return text;
    }
    buffer.assign(buffer.size() * 4, L'\0');
  }
}

}  // namespace

void MyInitLogW(const wchar_t* aLogPath, int aDeleteOld) {
  g_logPath = aLogPath != nullptr ? std::wstring(aLogPath) : std::wstring();
  if (!g_logPath.empty() && aDeleteOld != 0) plat::RemoveFile(g_logPath);
}

void MyInitLogA(const char* aLogPath, int aDeleteOld) {
  if (aLogPath == nullptr) {
    MyInitLogW(nullptr, aDeleteOld);
    return;
  }
  const std::wstring wide = plat::AnsiToWide(aLogPath);
  MyInitLogW(wide.c_str(), aDeleteOld);
}

namespace mylog {

std::wstring CurrentPath() { return g_logPath; }

void WriteRecord(const char* aFuncName, const std::wstring& aMessage) {
  if (g_logPath.empty()) return;
  const std::tm t = plat::LocalTime();
  wchar_t stamp[64];
  std::swprintf(stamp, 64, L"%d-%d-%d %d:%d:%d:   ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::wstring record = stamp;
  record += plat::AnsiToWide(aFuncName != nullptr ? aFuncName : "");
  record += L"---";
  record += aMessage;
  const std::string bytes = plat::WideToAnsi(record);

  while (g_writerBusy.exchange(1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  plat::AppendText(g_logPath, bytes);  // a log that cannot be opened drops the record
  g_writerBusy.exchange(0);
}

}  // namespace mylog

void MyPrintLogW(int /*aLevel*/, const char* aFuncName, const wchar_t* aFormat, ...) {
  if (g_logPath.empty() || aFormat == nullptr) return;
  va_list args;
  va_start(args, aFormat);
  const std::wstring message = FormatWide(aFormat, args);
  va_end(args);
  mylog::WriteRecord(aFuncName, message);
}

void MyPrintLogA(int /*aLevel*/, const char* aFuncName, const char* aFormat, ...) {
  if (g_logPath.empty() || aFormat == nullptr) return;
  // Room for kMaxChars characters of the longest multi-byte form: the message is cut after the
  // conversion, on a character, never inside one.
  std::vector<char> buffer(kMaxChars * MB_LEN_MAX + 1);
  va_list args;
  va_start(args, aFormat);
  const int n = std::vsnprintf(buffer.data(), buffer.size(), aFormat, args);
  va_end(args);
  if (n < 0) return;
  std::wstring message = plat::AnsiToWide(buffer.data());
  CutToMessage(message);
  mylog::WriteRecord(aFuncName, message);
}
