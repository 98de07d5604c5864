// Text, file and clock services of the Linux backend.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sys/utsname.h>
#include <unistd.h>

#include "Platform.h"

namespace plat {

// Encodes through the C library's current locale (LC_CTYPE). A character the locale cannot encode
// becomes '?' and the shift state is reset, so the rest still converts.
std::string WideToAnsi(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t c : text) {
    size_t n = std::wcrtomb(buffer, c, &state);
    if (n == static_cast<size_t>(-1)) {
      state = std::mbstate_t{};
      out.push_back('?');
    } else {
      out.append(buffer, n);
    }
  }
  return out;
}

std::wstring AnsiToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::mbstate_t state{};
  size_t i = 0;
  while (i < text.size()) {
    wchar_t c = 0;
    // Decodes with the current locale. An invalid sequence (-1) and a sequence cut off at the end
    // (-2) each give one '?' and move on by a single byte, so a truncated tail of k bytes can give
    // up to k question marks.
    size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      state = std::mbstate_t{};
      out.push_back(L'?');
      ++i;
    } else if (n == 0) {  // an embedded NUL
      out.push_back(L'\0');
      ++i;
    } else {
      out.push_back(c);
      i += n;
    }
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    // Each wchar_t is taken as a whole code point; surrogates and values above U+10FFFF become
    // U+FFFD. Example: U+00E9 is below 0x800, so it gives 0xC3 and then 0xA9.
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c = 0;
    size_t need = 0;
    // The lead byte sets how many continuation bytes follow and keeps its payload bits. A byte
    // that cannot lead, such as a stray 0x80 to 0xBF, gives U+FFFD.
    if (b < 0x80) { c = b; need = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; need = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; need = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; need = 3; }
    else { out.push_back(L'\xFFFD'); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k <= need; ++k) {
      // A missing or non-continuation byte fails the whole sequence. Example: E2 82 AC builds
      // 0x02, then 0x82, then 0x20AC.
      if (i + k >= text.size()) { ok = false; break; }
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (t & 0x3F);
    }
    // Only one byte is skipped, so the bytes of a broken sequence are then read as leads; E2 82 at
    // the end of the text gives two U+FFFD.
    if (!ok) { out.push_back(L'\xFFFD'); ++i; continue; }
    out.push_back(static_cast<wchar_t>(c));
    i += need + 1;
  }
  return out;
}

bool RemoveFile(const std::wstring& path) {
  // Path characters the locale cannot encode reach the system as '?'.
  const std::string narrow = WideToAnsi(path);
  return ::unlink(narrow.c_str()) == 0;
}

bool AppendText(const std::wstring& path, std::string_view bytes) {
  const std::string narrow = WideToAnsi(path);
  // Mode "a" creates a missing file and writes every chunk at its end.
  std::FILE* f = std::fopen(narrow.c_str(), "a");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and either failure returns false. Empty bytes still
  // create the file and return true.
  return (std::fclose(f) == 0) && ok;
}

std::tm LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm out{};
  // If the conversion fails, the zeroed tm is returned.
  localtime_r(&now, &out);
  return out;
}

bool Is64BitOS() {
  struct utsname name {};
  // If uname fails, the pointer size of this build decides. Otherwise any machine name containing
  // "64", such as x86_64 or aarch64, counts.
  if (::uname(&name) != 0) return sizeof(void*) == 8;
  return std::strstr(name.machine, "64") != nullptr;
}

// This is the calling thread's errno, so it must be read before another call changes it.
uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

}  // namespace plat
