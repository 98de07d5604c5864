// Error codes and small string and number utilities shared by the whole suite.
#pragma once

#include <cstdint>
#include <string>

#include "CommonApi.h"

// Error codes used throughout the suite (0 is success).
enum : unsigned {
  kErrSuccess = 0,
  kErrUnknown = 1,
  kErrTimeout = 2,
  kErrInvalidData = 5,
  kErrNoSpace = 7,
  kErrNotSupported = 11,
  kErrBadParam = 12,
  kErrNoInit = 14,
  kErrCheckFailed = 15,
  kErrQueryFailed = 17,  // a platform query failed; outside the text table
  kErrOpenDevice = 300,
  kErrFpNotReady = 2009,
  kErrFpWipeFailed = 2010,
};

// Sets text to the code's text in this build's language. Non-zero when the code is known;
// otherwise the text for an unknown error and 0.
COMMON_API int MyErrCodeToString(unsigned code, std::wstring& text);
#if !defined(_WIN32)
// Writes the code's text into the caller's buffer of at least 32 bytes; 1 when known, else 0
// with "Unknown error" in the buffer.
COMMON_API int MyErrCodeToString(unsigned code, char*& text);
#endif
// The code's text as UTF-8 (for programs that print it).
COMMON_API std::string MyErrCodeToUtf8(unsigned code);

// A seed for srand: successive calls never return the same value within a process.
COMMON_API unsigned MyGetRandSeed();
COMMON_API int MyIsHexStrA(const char* s);
COMMON_API int MyIsHexStrW(const wchar_t* s);
COMMON_API int MyIsAsciiStrA(const char* s);
COMMON_API int MyIsAsciiStrW(const wchar_t* s);
COMMON_API int MyIs64BitOS();
// Cuts src so that its multibyte form takes at most aMaxBytes bytes.
COMMON_API int InterceptCstringALength(std::wstring src, std::wstring& dst, unsigned aMaxBytes);
COMMON_API unsigned MyGetFlag(unsigned flags, unsigned mask);
COMMON_API void MySetFlag(unsigned& flags, unsigned mask, unsigned value);
