// UTF-16 text, the wide form of the ODBC interface and of the suite's wide text files, from and
// to the platform's wide strings (UTF-16 on Windows, UTF-32 elsewhere).
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Characters outside Unicode become U+FFFD.
std::u16string ToUtf16(std::wstring_view text);
// An unpaired surrogate becomes U+FFFD (kept as it is where wide strings are UTF-16).
std::wstring FromUtf16(std::u16string_view text);

}  // namespace plat
