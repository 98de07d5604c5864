// The process log: one append-only text file, one record per call.
//
// A record reads "Y-M-D h:m:s:   Caller---message" (no zero padding, no line end added; callers
// end their messages with "\n"). Wide formats use %ls for wide strings on every platform.
#pragma once

#include <string>

#include "CommonApi.h"

// Sets the log path (null or empty turns logging off); a non-zero aDeleteOld removes the file.
COMMON_API void MyInitLogW(const wchar_t* aLogPath, int aDeleteOld);
COMMON_API void MyInitLogA(const char* aLogPath, int aDeleteOld);
// aLevel is carried for the callers' sake and decides nothing.
COMMON_API void MyPrintLogW(int aLevel, const char* aFuncName, const wchar_t* aFormat, ...);
COMMON_API void MyPrintLogA(int aLevel, const char* aFuncName, const char* aFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

namespace mylog {
constexpr size_t kMessageChars = 4096;  // message buffer, terminator included
// The current path (empty when logging is off).
COMMON_API std::wstring CurrentPath();
// Writes one record whose message is taken as it stands.
COMMON_API void WriteRecord(const char* aFuncName, const std::wstring& aMessage);
}  // namespace mylog
