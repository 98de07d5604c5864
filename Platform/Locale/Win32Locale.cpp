// The Win32 backend of the locale facility.
#include <windows.h>

#include <string>

#include "Locale/Locale.h"

namespace plat {

uint16_t UserDefaultUILanguage() { return static_cast<uint16_t>(GetUserDefaultUILanguage()); }

std::filesystem::path TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder(buffer, n);
  // The system ends the folder with a separator; a drive root keeps its own ("C:\").
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return std::filesystem::path(folder);
}

std::filesystem::path ExecutableFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace plat
