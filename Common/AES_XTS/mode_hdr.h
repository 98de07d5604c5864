// Small helpers of the XTS layer: little-endian 64-bit access and 16-byte block operations that
// work on any alignment (memcpy into 64-bit words compiles to plain word loads and stores).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace xts_detail {

inline std::uint64_t LoadLE64(const unsigned char* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

inline void StoreLE64(unsigned char* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

// r = a ^ b over 16 bytes (r may be a or b).
inline void XorBlock(unsigned char* r, const unsigned char* a, const unsigned char* b) {
  std::uint64_t x[2], y[2];
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(r, x, 16);
}

// The tweak times x in GF(2^128), little-endian convention of IEEE Std 1619: shift the 128-bit
// little-endian number left by one bit and fold the bit shifted out of the top back in as 0x87.
inline void MulX(unsigned char t[16]) {
  const std::uint64_t lo = LoadLE64(t);
  const std::uint64_t hi = LoadLE64(t + 8);
  const std::uint64_t carry = hi >> 63;
  StoreLE64(t, (lo << 1) ^ (carry * 0x87));
  StoreLE64(t + 8, (hi << 1) | (lo >> 63));
}

// The tweak input of a data unit: its number as a 64-bit little-endian integer, then 8 zeros.
inline void TweakInput(unsigned char t[16], std::uint64_t unitNumber) {
  StoreLE64(t, unitNumber);
  std::memset(t + 8, 0, 8);
}

}  // namespace xts_detail
