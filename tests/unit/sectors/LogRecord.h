// The text a log record of the device library carries, in the log's encoding, built from the
// library's own log texts so that the checks hold for every build's language. The line end is
// left off.
#pragma once

#include <cwchar>
#include <string>

#include "LogTexts.h"
#include "Platform.h"

namespace testsupport {

template <typename... Args>
std::string LogRecord(const char* tag, const wchar_t* format, Args... args) {
  wchar_t text[512];
  std::swprintf(text, 512, format, args...);
  std::string record = std::string(tag) + "---" + plat::WideToAnsi(text);
  // Line ends are stored as the system stores them: compare without the last one.
  if (!record.empty() && record.back() == '\n') record.pop_back();
  return record;
}

}  // namespace testsupport
