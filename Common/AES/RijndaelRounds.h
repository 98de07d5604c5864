// Internal: one block through the round tables of CRijndael, in either direction and for any
// block size. CRijndael's 16-byte path, its general path and the portable path of the XTS layer
// all run on it.
#pragma once

#include <cstdint>

#include "AES/Rijndael.h"

namespace rijndael_detail {

inline std::uint32_t LoadBE32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBE32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// S-box on each byte of a word.
inline std::uint32_t SubWord(std::uint32_t w) {
  const auto& S = CRijndael::sm_S;
  return (static_cast<std::uint32_t>(S[w >> 24]) << 24) | (static_cast<std::uint32_t>(S[(w >> 16) & 0xFF]) << 16) |
         (static_cast<std::uint32_t>(S[(w >> 8) & 0xFF]) << 8) | static_cast<std::uint32_t>(S[w & 0xFF]);
}

inline std::uint32_t RotWord(std::uint32_t w) { return (w << 8) | (w >> 24); }

// InvMixColumns on one column (a round-key word of the decryption schedule).
inline std::uint32_t InvMixColumn(std::uint32_t w) {
  using R = CRijndael;
  return R::sm_U1[w >> 24] ^ R::sm_U2[(w >> 16) & 0xFF] ^ R::sm_U3[(w >> 8) & 0xFF] ^ R::sm_U4[w & 0xFF];
}

// Transforms a block of BC big-endian words from `in` to `out` (which may be the same buffer).
// key(r, j) is word j of round key r: of the encryption schedule, or of the decryption schedule
// (reversed, InvMixColumns on the inner rounds) when decrypting. Row k of output column i comes
// from column i + C_k when encrypting and i - C_k when decrypting, with the ShiftRows offsets of
// Rijndael: C = 1, 2, 3 for blocks of four or six words, 1, 3, 4 for eight.
template <bool Decrypt, int BC, class KeyWord>
inline void TableBlock(const unsigned char* in, unsigned char* out, int rounds, KeyWord key) {
  using R = CRijndael;
  const auto& T1 = Decrypt ? R::sm_T5 : R::sm_T1;
  const auto& T2 = Decrypt ? R::sm_T6 : R::sm_T2;
  const auto& T3 = Decrypt ? R::sm_T7 : R::sm_T3;
  const auto& T4 = Decrypt ? R::sm_T8 : R::sm_T4;
  const auto& box = Decrypt ? R::sm_Si : R::sm_S;
  constexpr int c1 = 1, c2 = BC == 8 ? 3 : 2, c3 = BC == 8 ? 4 : 3;
  constexpr int o1 = Decrypt ? BC - c1 : c1;
  constexpr int o2 = Decrypt ? BC - c2 : c2;
  constexpr int o3 = Decrypt ? BC - c3 : c3;

  std::uint32_t s[BC], n[BC];
#pragma GCC unroll 8
  for (int i = 0; i < BC; ++i) s[i] = LoadBE32(in + 4 * i) ^ key(0, i);
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < BC; ++i) {
      n[i] = T1[s[i] >> 24] ^ T2[(s[(i + o1) % BC] >> 16) & 0xFF] ^ T3[(s[(i + o2) % BC] >> 8) & 0xFF] ^
             T4[s[(i + o3) % BC] & 0xFF] ^ key(r, i);
    }
#pragma GCC unroll 8
    for (int i = 0; i < BC; ++i) s[i] = n[i];
  }
#pragma GCC unroll 8
  for (int i = 0; i < BC; ++i) {
    const std::uint32_t w = (static_cast<std::uint32_t>(box[s[i] >> 24]) << 24) |
                            (static_cast<std::uint32_t>(box[(s[(i + o1) % BC] >> 16) & 0xFF]) << 16) |
                            (static_cast<std::uint32_t>(box[(s[(i + o2) % BC] >> 8) & 0xFF]) << 8) |
                            static_cast<std::uint32_t>(box[s[(i + o3) % BC] & 0xFF]);
    StoreBE32(out + 4 * i, w ^ key(rounds, i));
  }
}

}  // namespace rijndael_detail
