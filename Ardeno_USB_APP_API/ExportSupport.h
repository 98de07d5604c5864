// What the generated exports need beyond the operations.
#pragma once

#include <cctype>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <type_traits>

#include "AES/SecureClear.h"
#include "Ardeno_USB_APP_API.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "Platform.h"

namespace ardeno {

// A text argument in the other width: a wide text in the ANSI code page (NarrowText) or a narrow
// one widened from it (WideText). Null stays null, and so does a text longer than 0x3FFFFFFF
// characters. The converted copy is cleared when it goes: it may be a password.
template <typename From, typename To>
class ConvertedText {
 public:
  explicit ConvertedText(const From* text) {
    if (text != nullptr && std::char_traits<From>::length(text) <= 0x3FFFFFFFu) value_ = Convert(text);
  }
  ~ConvertedText() {
    if (value_) SecureClear(value_->data(), value_->size() * sizeof(To));
  }
  ConvertedText(const ConvertedText&) = delete;
  ConvertedText& operator=(const ConvertedText&) = delete;
  const To* get() const { return value_ ? value_->c_str() : nullptr; }

 private:
  static std::basic_string<To> Convert(const From* text) {
    if constexpr (std::is_same_v<From, wchar_t>) {
      return plat::WideToAnsi(text);
    } else {
      return plat::AnsiToWide(text);
    }
  }
  std::optional<std::basic_string<To>> value_;
};
using NarrowText = ConvertedText<wchar_t, char>;
using WideText = ConvertedText<char, wchar_t>;

// A drive letter passes the C library's alphabetic test of its width.
inline bool IsLetter(char letter) { return std::isalpha(static_cast<unsigned char>(letter)) != 0; }
inline bool IsLetter(wchar_t letter) { return std::iswalpha(static_cast<wint_t>(letter)) != 0; }

inline char LowByte(wchar_t letter) { return static_cast<char>(static_cast<unsigned>(letter) & 0xFF); }

// A letter in the other width: a wide letter's low byte, a narrow letter widened.
inline char OtherWidth(wchar_t letter) { return LowByte(letter); }
inline wchar_t OtherWidth(char letter) { return static_cast<wchar_t>(static_cast<unsigned char>(letter)); }

template <typename From, typename To>
void CopyLetters(const From* from, unsigned count, To* to) {
  for (unsigned i = 0; i < count; ++i) to[i] = OtherWidth(from[i]);
}

// A refused argument: the parameter error logged under the export's name; 12 unless the export
// answers otherwise.
template <typename Result = unsigned>
Result RefuseArgument(const char* exportName, Result answer = kErrBadParam) {
  MyPrintLogW(1, exportName, logtext::kBadParam);
  return answer;
}

}  // namespace ardeno
