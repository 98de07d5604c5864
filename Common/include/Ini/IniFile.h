// INI files whose values are stored between angle brackets ("key=<value>"), read and written
// through the platform's private-profile functions. Results: 0 success, 1 failure (logged with
// the system's error number), 12 a bad argument or a caller buffer that is too small.
#pragma once

#include <string>
#include <vector>

#include "CommonApi.h"

// One key/value pair of a section; the value is kept without its angle brackets.
class COMMON_API CIniKeyInfo {
 public:
  CIniKeyInfo() = default;
  // A null pointer gives an empty text.
  CIniKeyInfo(const wchar_t* aKey, const wchar_t* aValue);
  CIniKeyInfo(const CIniKeyInfo&) = default;
  CIniKeyInfo& operator=(const CIniKeyInfo&) = default;
  virtual ~CIniKeyInfo() = default;

  std::wstring m_Key;
  std::wstring m_Value;
};

class COMMON_API CIniFile {
 public:
  // The characters a read asks the system for (terminator included).
  static constexpr unsigned kReadChars = 1024;

  // The stored text without its first and last character. 1 when the system gives no character
  // (missing file, section or key, or nothing after '=').
  static unsigned ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                              std::wstring* aValue);
  // As above into aOut of aSize characters; 12 when the text and its terminator do not fit.
  static unsigned ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                              unsigned int aSize, wchar_t* aOut);
  // The text's leading decimal digits (0 when there are none; too large a number gives the
  // largest value of the type).
  static unsigned ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                              unsigned int* aOut);
  static unsigned ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                              unsigned long long* aOut);
  // The text's leading hexadecimal digits, low byte kept.
  static unsigned ReadIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                              unsigned char* aOut);

  // Stores "<value>"; numbers in decimal, bytes as two upper-case hexadecimal digits.
  static unsigned WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               const wchar_t* aValue);
  static unsigned WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               unsigned int aValue);
  static unsigned WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               unsigned long long aValue);
  static unsigned WriteIniFile(const wchar_t* aFilePath, const wchar_t* aSection, const wchar_t* aKey,
                               unsigned char aValue);

  static unsigned DeleteSection(const wchar_t* aFilePath, const wchar_t* aSection);

  // Every pair of a section, read through a buffer of aBufferSize characters: 1 (aOut untouched)
  // when the section does not fit it; otherwise aOut holds the pairs in file order and the answer
  // is 0. An entry gives key = its text before the first '=' and value = its text from the second
  // character after '=' to the one before its last (the angle brackets dropped).
  static unsigned EnumKeyInfos(const wchar_t* aFilePath, const wchar_t* aSection, unsigned int aBufferSize,
                               std::vector<CIniKeyInfo>& aOut);
  // WriteIniFile for each pair in order; the first failure ends it and is the answer.
  static unsigned WriteKeyInfos(const wchar_t* aFilePath, const wchar_t* aSection,
                                const std::vector<CIniKeyInfo>& aPairs);
};
