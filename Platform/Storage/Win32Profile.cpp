/*
 * Forwards profile reads, writes and deletions to the Win32 private-profile functions, which take
 * the file name as their last argument.
 */
#include <windows.h>

#include "Storage/Profile.h"

namespace plat::profile {

uint32_t GetString(const wchar_t* file, const wchar_t* section, const wchar_t* key,
                   const wchar_t* defaultValue, wchar_t* buffer, uint32_t size) {
  // A null default becomes an empty string, so a missing key leaves an empty buffer.
  return GetPrivateProfileStringW(section, key, defaultValue != nullptr ? defaultValue : L"", buffer, size, file);
}

uint32_t GetSection(const wchar_t* file, const wchar_t* section, wchar_t* buffer, uint32_t size) {
  return GetPrivateProfileSectionW(section, buffer, size, file);
}

bool WriteString(const wchar_t* file, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  return WritePrivateProfileStringW(section, key, value, file) != FALSE;
}

bool DeleteSection(const wchar_t* file, const wchar_t* section) {
  // A null key with a null value removes the whole section.
  return WritePrivateProfileStringW(section, nullptr, nullptr, file) != FALSE;
}

}  // namespace plat::profile
