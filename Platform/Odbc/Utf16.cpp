/*
 * Converts between wchar_t strings and UTF-16. Where wchar_t is two bytes, both directions copy
 * unit for unit. Otherwise ToUtf16 reads each wchar_t as a code point and splits those above
 * U+FFFF into surrogate pairs. FromUtf16 joins each valid pair back into one code point.
 * Out-of-range values and surrogates that are not part of a valid pair become U+FFFD.
 */
#include "Odbc/Utf16.h"

#include <cstdint>

namespace plat {

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    if constexpr (sizeof(wchar_t) == 2) {
      out.push_back(static_cast<char16_t>(wc));
    } else {
      uint32_t c = static_cast<uint32_t>(wc);
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
      } else {
        // Example: U+1F600 gives 0xF600, so the high unit is 0xD800 | 0x3D = 0xD83D and the low
        // unit is 0xDC00 | 0x200 = 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
      }
    }
  }
  return out;
}

std::wstring FromUtf16(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text[i];
    if constexpr (sizeof(wchar_t) == 2) {
      out.push_back(static_cast<wchar_t>(c));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      // A high surrogate joins only the unit right after it; 0xD83D followed by 0xDE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const uint32_t low = text[++i];
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00)));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

}  // namespace plat
