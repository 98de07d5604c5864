// The text of a password edit as the module gets it.
#pragma once

#include <windows.h>

#include <string>

namespace tessaran {

// The edit's text converted to single bytes in the thread's code page. The wide copy read from
// the edit is cleared before the function returns; the caller clears the bytes after use.
std::string PasswordBytes(HWND edit);

}  // namespace tessaran
