/*
 * Reads and writes single keys of an INI-style profile file through plat::profile. Every value is
 * stored wrapped as "<text>", and the wrapping is stripped again on read. Text, unsigned decimal
 * and two-digit hexadecimal byte values share one write path (WriteText) and one read path
 * (ReadStored), and each entry point checks its names with BadNames first. Whole sections can be
 * deleted, listed as key and value pairs, or written back pair by pair. Calls return kErrSuccess,
 * kErrBadParam for null or too-small arguments, or kFail after logging a failed system call.
 */
#include "Ini/IniFile.h"

#include <cwchar>
#include <limits>
#include <memory>

#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "Platform.h"
#include "Storage/Profile.h"

namespace {

// Returned, after a log line, when the profile call itself fails; argument errors use kErrBadParam
// instead.
constexpr unsigned kFail = 1;

// True, after one log line naming aCaller, when any of the three names is null; callers with no
// key pass L"" so that only the path and section are checked.
bool BadNames(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey, const char* aCaller) {
  if (aFilePath != nullptr && aSection != nullptr && aKey != nullptr) return false;
  MyPrintLogW(0, aCaller, L"参数错误\n");
  return true;
}

// The stored text without its first and last character; false when the system gave nothing.
bool ReadStored(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey, std::wstring& aText) {
  wchar_t buffer[CIniFile::kReadChars] = {};
  const uint32_t n = plat::profile::GetString(aFilePath, aSection, aKey, L"", buffer, CIniFile::kReadChars);
  // An absent key returns the empty default, so n is 0 and the read fails; values written by
  // WriteText always hold at least their two brackets.
  if (n == 0) {
    MyPrintLogW(0, "CIniFile::ReadIniFile", L"读取配置文件%ls失败，aSection = %ls，aKey = %ls，WinErrCode = %d\n",
                aFilePath, aSection, aKey, static_cast<int>(plat::LastSystemError()));
    return false;
  }
  // For example, stored "<42>" gives n = 4 and the text "42"; a result of 1 gives empty text
  // rather than a negative length.
  aText.assign(buffer + 1, n >= 2 ? n - 2 : 0);
  return true;
}

template <typename T>
T LeadingDecimal(const std::wstring& text) {
  constexpr T kMax = std::numeric_limits<T>::max();
  // Leading spaces and tabs are skipped, then digits are read up to the first non-digit; text with
  // no digits gives 0.
  size_t i = text.find_first_not_of(L" \t");
  T value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const T digit = static_cast<T>(text[i] - L'0');
    // A value that would pass kMax saturates there: for unsigned int, "4294967296" reaches
    // 429496729 with digit 6, finds 429496729 > (4294967295 - 6) / 10 = 428496728, and returns
    // 4294967295.
    if (value > (kMax - digit) / 10) return kMax;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

template <typename T>
unsigned ReadDecimal(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey, T* aOut) {
  // *aOut is written only when the read succeeds.
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::ReadIniFile") || aOut == nullptr) return kErrBadParam;
  std::wstring text;
  if (!ReadStored(aFilePath, aSection, aKey, text)) return kFail;
  *aOut = LeadingDecimal<T>(text);
  return kErrSuccess;
}

// Gives the value of one hex digit in either case, or -1 for anything else, which ends the reading
// loop.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

unsigned WriteText(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey, const std::wstring& aText) {
  // Every stored value becomes "<" + text + ">", which ReadStored and EnumKeyInfos strip again.
  const std::wstring stored = L"<" + aText + L">";
  if (plat::profile::WriteString(aFilePath, aSection, aKey, stored.c_str())) return kErrSuccess;
  MyPrintLogW(0, "CIniFile::WriteIniFile", L"写配置文件%ls失败，aSection = %ls，aKey = %ls，WinErrCode = %d\n",
              aFilePath, aSection, aKey, static_cast<int>(plat::LastSystemError()));
  return kFail;
}

}  // namespace

// A null key or value becomes an empty string.
CIniKeyInfo::CIniKeyInfo(const wchar_t* aKey, const wchar_t* aValue)
    : m_Key(aKey != nullptr ? aKey : L""), m_Value(aValue != nullptr ? aValue : L"") {}

unsigned CIniFile::ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               std::wstring* aValue) {
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::ReadIniFile") || aValue == nullptr) return kErrBadParam;
  std::wstring text;
  if (!ReadStored(aFilePath, aSection, aKey, text)) return kFail;
  *aValue = std::move(text);
  return kErrSuccess;
}

unsigned CIniFile::ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               unsigned int aSize, wchar_t* aOut) {
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::ReadIniFile") || aOut == nullptr) return kErrBadParam;
  std::wstring text;
  if (!ReadStored(aFilePath, aSection, aKey, text)) return kFail;
  // The text plus its terminator must fit in aSize: "abc" needs aSize of at least 4, and a smaller
  // buffer returns kErrBadParam with aOut untouched.
  if (aSize < text.size() + 1) return kErrBadParam;
  text.copy(aOut, text.size());
  aOut[text.size()] = L'\0';
  return kErrSuccess;
}

unsigned CIniFile::ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               unsigned int* aOut) {
  return ReadDecimal(aFilePath, aSection, aKey, aOut);
}

unsigned CIniFile::ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               unsigned long long* aOut) {
  return ReadDecimal(aFilePath, aSection, aKey, aOut);
}

unsigned CIniFile::ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               unsigned char* aOut) {
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::ReadIniFile") || aOut == nullptr) return kErrBadParam;
  std::wstring text;
  if (!ReadStored(aFilePath, aSection, aKey, text)) return kFail;
  unsigned value = 0;
  size_t i = text.find_first_not_of(L" \t");
  // Hex digits shift in four bits at a time and the mask keeps only the last two: "1A3" goes 0x1,
  // then 0x1A, then 0xA3. The first non-hex character stops the read, and text with no digits
  // gives 0.
  for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) value = ((value << 4) | HexDigit(text[i])) & 0xFF;
  *aOut = static_cast<unsigned char>(value);
  return kErrSuccess;
}

unsigned CIniFile::WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                                const wchar_t* aValue) {
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::WriteIniFile") || aValue == nullptr) return kErrBadParam;
  return WriteText(aFilePath, aSection, aKey, aValue);
}

unsigned CIniFile::WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                                unsigned int aValue) {
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::WriteIniFile")) return kErrBadParam;
  return WriteText(aFilePath, aSection, aKey, std::to_wstring(aValue));
}

unsigned CIniFile::WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                                unsigned long long aValue) {
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::WriteIniFile")) return kErrBadParam;
  return WriteText(aFilePath, aSection, aKey, std::to_wstring(aValue));
}

unsigned CIniFile::WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                                unsigned char aValue) {
  if (BadNames(aFilePath, aSection, aKey, "CIniFile::WriteIniFile")) return kErrBadParam;
  constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  // Always two upper-case digits: 10 is stored as "0A".
  const wchar_t text[] = {kHex[aValue >> 4], kHex[aValue & 0x0F], L'\0'};
  return WriteText(aFilePath, aSection, aKey, text);
}

unsigned CIniFile::DeleteSection(const wchar_t* aFilePath, const wchar_t* aSection) {
  // The empty key only satisfies BadNames, so just the path and section are checked.
  if (BadNames(aFilePath, aSection, L"", "CIniFile::DeleteSection")) return kErrBadParam;
  if (plat::profile::DeleteSection(aFilePath, aSection)) return kErrSuccess;
  MyPrintLogW(0, "CIniFile::DeleteSection", L"写配置文件%ls失败，aSection = %ls，WinErrCode = %d\n", aFilePath,
              aSection, static_cast<int>(plat::LastSystemError()));
  return kFail;
}

unsigned CIniFile::EnumKeyInfos(const wchar_t* aFilePath, const wchar_t* aSection, unsigned int aBufferSize,
                                std::vector<CIniKeyInfo>& aOut) {
  if (BadNames(aFilePath, aSection, L"", "CIniFile::EnumKeyInfos") || aBufferSize < 2) return kErrBadParam;
  auto buffer = std::make_unique<wchar_t[]>(aBufferSize);  // zeroed
  const uint32_t n = plat::profile::GetSection(aFilePath, aSection, buffer.get(), aBufferSize);
  // A result of aBufferSize - 2 is taken as a section too large for the buffer and reported as a
  // failure, with aOut left untouched.
  if (n == aBufferSize - 2) {
    MyPrintLogW(0, "CIniFile::EnumKeyInfos",
                L"调用GetPrivateProfileSection失败，aFilePath = %ls，aSection = %ls，aMaxSize = %d，WinErrCode = %d\n",
                aFilePath, aSection, static_cast<int>(aBufferSize), static_cast<int>(plat::LastSystemError()));
    return kFail;
  }
  aOut.clear();
  const wchar_t* entry = buffer.get();
  const wchar_t* const end = buffer.get() + n;
  // Entries are NUL-terminated strings laid end to end; an empty entry or reaching n ends the
  // list.
  while (entry < end && *entry != L'\0') {
    const std::wstring text(entry);
    const size_t eq = text.find(L'=');
    CIniKeyInfo pair;
    if (eq != std::wstring::npos) pair.m_Key = text.substr(0, eq);
    // The value runs from the second character after '=' (after "=<") to the last but one.
    const size_t first = eq == std::wstring::npos ? 1 : eq + 2;
    // For example, "Port=<80>" has size 9 and '=' at 4, so first is 6 and the value is the two
    // characters "80". An entry without '=' keeps an empty key, and one too short for its brackets
    // keeps an empty value.
    if (first + 1 <= text.size()) pair.m_Value = text.substr(first, text.size() - 1 - first);
    aOut.push_back(std::move(pair));
    entry += text.size() + 1;
  }
  return kErrSuccess;
}

unsigned CIniFile::WriteKeyInfos(const wchar_t* aFilePath, const wchar_t* aSection,
                                 const std::vector<CIniKeyInfo>& aPairs) {
  if (BadNames(aFilePath, aSection, L"", "CIniFile::WriteKeyInfos")) return kErrBadParam;
  // Pairs are written in order; the first failure returns its code, and the pairs before it stay
  // written.
  for (const CIniKeyInfo& pair : aPairs) {
    if (const unsigned result = WriteIniFile(aFilePath, aSection, pair.m_Key.c_str(), pair.m_Value.c_str()))
      return result;
  }
  return kErrSuccess;
}
