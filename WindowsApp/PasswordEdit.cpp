/*
 * Reads a password edit's text and converts it to bytes in the thread's ANSI code page, clearing
 * the wide copy and, after a failed conversion, the partial bytes too.
 */
#include "PasswordEdit.h"

#include "AES/SecureClear.h"
#include "DialogBase.h"

namespace tessaran {

std::string PasswordBytes(HWND edit) {
  std::wstring typed = WindowText(edit);
  std::string bytes;
  if (!typed.empty()) {
    const int length = static_cast<int>(typed.size());
    // The first call has no buffer and only measures the size. A size of zero leaves the result
    // empty.
    const int size = WideCharToMultiByte(CP_THREAD_ACP, 0, typed.c_str(), length, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      if (WideCharToMultiByte(CP_THREAD_ACP, 0, typed.c_str(), length, bytes.data(), size, nullptr, nullptr) != size) {
        SecureClear(bytes.data(), bytes.size());
        bytes.clear();
      }
    }
  }
  SecureClear(typed.data(), typed.size() * sizeof(wchar_t));
  return bytes;
}

}  // namespace tessaran
