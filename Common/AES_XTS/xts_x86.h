// Internal: tweak arithmetic on SSE2 registers, shared by the x86 paths of the XTS layer. SSE2 is
// part of every x86-64 CPU, so these need no target attribute and inline into any x86 path.
#pragma once

#include <emmintrin.h>

namespace xts_detail {

// The tweak times x in GF(2^128): each 32-bit lane is doubled, the bit that leaves a lane enters
// the next one, and the bit that leaves the top lane is folded back into the lowest as 0x87.
inline __m128i MulX128(__m128i t) {
  const __m128i carries = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x93);
  const __m128i fold = _mm_and_si128(carries, _mm_set_epi32(1, 1, 1, 0x87));
  return _mm_xor_si128(_mm_add_epi32(t, t), fold);
}

}  // namespace xts_detail
