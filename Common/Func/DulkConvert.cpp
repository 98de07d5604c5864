#include "Func/DulkConvert.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kOk = 0;
constexpr unsigned kBadParam = 12;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` hex digits (or to the end of the string when digits is 0) after the prefix.
// The partial value stays in *out when a character is not a hex digit.
template <typename T>
unsigned ReadHex(const char* s, int hasPrefix, T* out, size_t digits) {
  if (s == nullptr || out == nullptr) return kBadParam;
  *out = 0;
  if (hasPrefix != 0) {
    if (s[0] == '\0' || s[1] == '\0') return kBadParam;  // shorter than its prefix
    s += 2;
  }
  const size_t count = digits != 0 ? digits : std::strlen(s);
  for (size_t i = 0; i < count; ++i) {
    const int v = HexValue(s[i]);  // a NUL ends the loop here, before anything past it is read
    if (v < 0) return kBadParam;
    *out = static_cast<T>((*out << 4) | static_cast<T>(v));
  }
  return kOk;
}

template <typename T>
unsigned WriteHex(const T* in, int withPrefix, char* out, int width) {
  if (in == nullptr || out == nullptr) return kBadParam;
  const size_t size = static_cast<size_t>(width) + (withPrefix != 0 ? 3 : 1);
  std::snprintf(out, size, withPrefix != 0 ? "0x%0*X" : "%0*X", width, static_cast<unsigned>(*in));
  return kOk;
}

}  // namespace

extern "C" {

unsigned StringToByte_DulkAPI(const char* s, int aHasPrefix, unsigned char* out) {
  return ReadHex(s, aHasPrefix, out, 2);
}

unsigned StringToWord_DulkAPI(const char* s, int aHasPrefix, unsigned short* out) {
  return ReadHex(s, aHasPrefix, out, 4);
}

unsigned StringToDWord_DulkAPI(const char* s, int aHasPrefix, unsigned int* out) {
  return ReadHex(s, aHasPrefix, out, 0);
}

unsigned ByteToString_DulkAPI(const unsigned char* in, int aWithPrefix, char* out) {
  return WriteHex(in, aWithPrefix, out, 2);
}

unsigned WordToString_DulkAPI(const unsigned short* in, int aWithPrefix, char* out) {
  return WriteHex(in, aWithPrefix, out, 4);
}

unsigned DWordToString_DulkAPI(const unsigned int* in, int aWithPrefix, char* out) {
  return WriteHex(in, aWithPrefix, out, 8);
}

int IsCharHex_DulkAPI(char c) { return HexValue(c) >= 0 ? 1 : 0; }

int IsStringHex_DulkAPI(const char* s) {
  if (s == nullptr) return 0;
  for (; *s != '\0'; ++s) {
    if (HexValue(*s) < 0) return 0;
  }
  return 1;
}

}  // extern "C"
