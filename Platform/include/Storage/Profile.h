// Private-profile (INI) files: the system's functions on Windows, a reader and writer of our own
// with the same results elsewhere.
//
// Section and key names compare without regard to case; names and values are taken without the
// blanks around them. Failures leave the reason in LastSystemError().
#pragma once

#include <cstdint>

namespace plat::profile {

// The value of `key`, without a pair of matching quotes around it, into `buffer` of `size`
// characters (terminator included), cut to size − 1 characters when longer. A missing file,
// section or key gives `defaultValue` (null: empty). Answers the number of characters copied.
uint32_t GetString(const wchar_t* file, const wchar_t* section, const wchar_t* key,
                   const wchar_t* defaultValue, wchar_t* buffer, uint32_t size);

// Every entry of `section` as "key=value" texts, each ended by a terminator and the list by a
// second one; comments and blank lines are left out. Answers the number of characters copied
// without the last terminator, or size − 2 when the entries do not fit (the list is then cut).
uint32_t GetSection(const wchar_t* file, const wchar_t* section, wchar_t* buffer, uint32_t size);

// Sets `key` of `section` to `value` (a null value removes the key), creating the file and the
// section when they are missing.
bool WriteString(const wchar_t* file, const wchar_t* section, const wchar_t* key, const wchar_t* value);

// Removes `section` with all its entries.
bool DeleteSection(const wchar_t* file, const wchar_t* section);

}  // namespace plat::profile
