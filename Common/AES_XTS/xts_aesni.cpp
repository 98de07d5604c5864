// The AES-NI path of the XTS layer: key schedules with AESENCLAST/AESIMC, eight blocks in
// flight per loop. Compiled with function-level target attributes: the build needs no -maes, and
// nothing here runs unless the CPU reports AES-NI.
#include "xts_kernels.h"

#if XTS_HAVE_X86

#include <immintrin.h>

#include "AES/SecureClear.h"
#include "xts_x86.h"

#define XTS_AESNI __attribute__((target("aes,sse2,ssse3")))
#define XTS_AESNI_INLINE __attribute__((target("aes,sse2,ssse3"), always_inline)) inline

namespace xts_detail {
namespace {

// k ^ (k << 32) ^ (k << 64) ^ (k << 96): the running XOR of the previous words of a key row.
XTS_AESNI_INLINE __m128i PrefixXor(__m128i k) {
  __m128i t = _mm_slli_si128(k, 4);
  k = _mm_xor_si128(k, t);
  t = _mm_slli_si128(t, 4);
  k = _mm_xor_si128(k, t);
  t = _mm_slli_si128(t, 4);
  return _mm_xor_si128(k, t);
}

// SubWord(RotWord(last word of k)) ^ rcon in every word. PSHUFB rotates the last word and copies
// it to all four; AESENCLAST then applies SubBytes (ShiftRows moves nothing between equal columns)
// and adds rcon. AESKEYGENASSIST would do the same but is a slow multi-micro-op instruction on
// many CPUs; OpenSSL expands its keys this way too.
XTS_AESNI_INLINE __m128i RotSubLast(__m128i k, int rcon) {
  const __m128i rotate = _mm_set1_epi32(0x0C0F0E0D);
  return _mm_aesenclast_si128(_mm_shuffle_epi8(k, rotate), _mm_set1_epi32(rcon));
}

// SubWord(last word of k) in every word.
XTS_AESNI_INLINE __m128i SubLast(__m128i k) {
  return _mm_aesenclast_si128(_mm_shuffle_epi32(k, 0xFF), _mm_setzero_si128());
}

XTS_AESNI_INLINE __m128i Expand128(__m128i k, int rcon) { return _mm_xor_si128(PrefixXor(k), RotSubLast(k, rcon)); }

// One group of the 256-bit schedule: a (words 0-3) with RotWord/SubWord/rcon of the last word of
// b, then b (words 4-7) with SubWord of the new last word of a.
XTS_AESNI_INLINE void Expand256(__m128i& a, __m128i& b, int rcon, __m128i* rk) {
  a = _mm_xor_si128(PrefixXor(a), RotSubLast(b, rcon));
  _mm_store_si128(rk, a);
  b = _mm_xor_si128(PrefixXor(b), SubLast(a));
  _mm_store_si128(rk + 1, b);
}

XTS_AESNI void EncryptKey128(const unsigned char* key, __m128i* rk) {
  static constexpr int kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  _mm_store_si128(rk, k);
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    k = Expand128(k, kRcon[i]);
    _mm_store_si128(rk + 1 + i, k);
  }
}

XTS_AESNI void EncryptKey256(const unsigned char* key, __m128i* rk) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  _mm_store_si128(rk, a);
  _mm_store_si128(rk + 1, b);
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) Expand256(a, b, 1 << i, rk + 2 + 2 * i);
  // The last group needs only its first four words.
  a = _mm_xor_si128(PrefixXor(a), RotSubLast(b, 0x40));
  _mm_store_si128(rk + 14, a);
}

template <int NR, bool Encrypt>
XTS_AESNI_INLINE __m128i Block(__m128i b, const __m128i* rk) {
  b = _mm_xor_si128(b, _mm_load_si128(rk));
#pragma GCC unroll 14
  for (int r = 1; r < NR; ++r) {
    b = Encrypt ? _mm_aesenc_si128(b, _mm_load_si128(rk + r)) : _mm_aesdec_si128(b, _mm_load_si128(rk + r));
  }
  return Encrypt ? _mm_aesenclast_si128(b, _mm_load_si128(rk + NR))
                 : _mm_aesdeclast_si128(b, _mm_load_si128(rk + NR));
}

template <int NR, bool Encrypt>
XTS_AESNI void XtsBlocks(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n) {
  constexpr int kLanes = 8;
  const __m128i* rk = reinterpret_cast<const __m128i*>(ks->rk);
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tweak));
  for (; n >= kLanes; n -= kLanes, buf += 16 * kLanes) {
    __m128i tw[kLanes], b[kLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      tw[i] = t;
      t = MulX128(t);
      b[i] = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 16 * i)), tw[i]),
                           _mm_load_si128(rk));
    }
#pragma GCC unroll 14
    for (int r = 1; r < NR; ++r) {
      const __m128i k = _mm_load_si128(rk + r);
#pragma GCC unroll 8
      for (int i = 0; i < kLanes; ++i) b[i] = Encrypt ? _mm_aesenc_si128(b[i], k) : _mm_aesdec_si128(b[i], k);
    }
    const __m128i k = _mm_load_si128(rk + NR);
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      b[i] = Encrypt ? _mm_aesenclast_si128(b[i], k) : _mm_aesdeclast_si128(b[i], k);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 16 * i), _mm_xor_si128(b[i], tw[i]));
    }
  }
  for (; n != 0; --n, buf += 16) {
    const __m128i in = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf)), t);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf), _mm_xor_si128(Block<NR, Encrypt>(in, rk), t));
    t = MulX128(t);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tweak), t);
}

}  // namespace

XTS_AESNI void AesNiEncryptKey(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks) {
  __m128i* rk = reinterpret_cast<__m128i*>(ks->rk);
  if (keyBytes == 16) {
    EncryptKey128(key, rk);
    ks->rounds = 10;
  } else {
    EncryptKey256(key, rk);
    ks->rounds = 14;
  }
}

XTS_AESNI void AesNiDecryptKey(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks) {
  aes_key_schedule enc;
  AesNiEncryptKey(key, keyBytes, &enc);
  const unsigned rounds = enc.rounds;
  const __m128i* e = reinterpret_cast<const __m128i*>(enc.rk);
  __m128i* d = reinterpret_cast<__m128i*>(ks->rk);
  _mm_store_si128(d, _mm_load_si128(e + rounds));
  for (unsigned r = 1; r < rounds; ++r) _mm_store_si128(d + r, _mm_aesimc_si128(_mm_load_si128(e + rounds - r)));
  _mm_store_si128(d + rounds, _mm_load_si128(e));
  ks->rounds = rounds;
  SecureClear(&enc, sizeof(enc));
}

XTS_AESNI void AesNiEncryptBlock(const aes_key_schedule* ks, const unsigned char* in, unsigned char* out) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(ks->rk);
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), ks->rounds == 10 ? Block<10, true>(b, rk) : Block<14, true>(b, rk));
}

void AesNiEncryptBlocks(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n) {
  if (ks->rounds == 10) {
    XtsBlocks<10, true>(ks, tweak, buf, n);
  } else {
    XtsBlocks<14, true>(ks, tweak, buf, n);
  }
}

void AesNiDecryptBlocks(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n) {
  if (ks->rounds == 10) {
    XtsBlocks<10, false>(ks, tweak, buf, n);
  } else {
    XtsBlocks<14, false>(ks, tweak, buf, n);
  }
}

const Kernels kAesNiKernels = {
    XTS_IMPL_AESNI, AesNiEncryptKey, AesNiDecryptKey, AesNiEncryptBlock, AesNiEncryptBlocks, AesNiDecryptBlocks,
};

}  // namespace xts_detail

#endif  // XTS_HAVE_X86
