// What the generated exports need beyond the operations.
#pragma once

#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>

#include "AES/SecureClear.h"
#include "Ardeno_USB_APP_API.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "Platform.h"

namespace ardeno {

// A wide text argument in the ANSI code page; null stays null, and so does a text longer than
// 0x3FFFFFFF characters.
class NarrowText {
 public:
  explicit NarrowText(const wchar_t* text) {
    if (text != nullptr && std::wcslen(text) <= 0x3FFFFFFFu) value_ = plat::WideToAnsi(text);
  }
  ~NarrowText() {
    if (value_) SecureClear(value_->data(), value_->size());  // it may be a password
  }
  NarrowText(const NarrowText&) = delete;
  NarrowText& operator=(const NarrowText&) = delete;
  const char* get() const { return value_ ? value_->c_str() : nullptr; }

 private:
  std::optional<std::string> value_;
};

inline bool IsWideLetter(wchar_t letter) { return std::iswalpha(static_cast<wint_t>(letter)) != 0; }

inline char LowByte(wchar_t letter) { return static_cast<char>(static_cast<unsigned>(letter) & 0xFF); }

inline unsigned RefuseWideLetter(const char* exportName) {
  MyPrintLogW(1, exportName, logtext::kBadParam);
  return kErrBadParam;
}

}  // namespace ardeno
