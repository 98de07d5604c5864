/*
 * Turns device bytes into valid UTF-8 and formats numbers as zarnetctl shows them, each through a
 * fixed snprintf pattern into a small stack buffer.
 */
#include "Text.h"

#include <cstdio>

namespace zarnetctl {
namespace {

// The length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
size_t ValidSequence(std::string_view s) {
  const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only encode overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string Utf8Text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Only one invalid byte is consumed at a time, so the bytes after a broken sequence are checked
  // again as possible sequence starts.
  while (!bytes.empty()) {
    const size_t n = ValidSequence(bytes);
    if (n != 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    // For 0xE9, the high two bits give C3 and the low six give A9, so the output is U+00E9.
    const auto c = static_cast<unsigned char>(bytes.front());  // 0x80-0xFF: two bytes of UTF-8
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    bytes.remove_prefix(1);
  }
  return out;
}

std::string FirmwareVersionText(unsigned version) {
  char text[16];
  // Only the low 16 bits count: 0x1A05 shows as "V1A.05".
  std::snprintf(text, sizeof text, "V%02X.%02X", (version >> 8) & 0xFF, version & 0xFF);
  return text;
}

std::string Hex(const unsigned char* data, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Four bytes hold the two hex digits and the terminating zero.
    std::snprintf(b, sizeof b, "%02X", data[i]);
    out += b;
  }
  return out;
}

std::string MiBText(unsigned long long bytes) {
  char text[32];
  // 1572864 bytes shows as "1.5 MiB".
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string Hex32(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace zarnetctl
