// The VAES paths of the XTS layer: several AES blocks per instruction on 256-bit (AVX2) or 512-bit
// (AVX-512) registers, tweaks advanced per 128-bit lane with carry-less multiplication. Compiled
// with function-level target attributes and run only when the CPU reports the instructions; the
// key schedules and the last blocks that fill no register are those of the AES-NI path.
#include "xts_kernels.h"

#if XTS_HAVE_X86

// GCC 12 reports its own AVX-512 intrinsics (which start from an undefined register) as reading
// uninitialised values; the warning concerns the compiler's headers, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "xts_x86.h"

namespace xts_detail {

namespace vaes256 {

#define XTS_VTARGET __attribute__((target("aes,sse2,ssse3,avx,avx2,vaes,pclmul,vpclmulqdq")))
#define XTS_VINLINE __attribute__((target("aes,sse2,ssse3,avx,avx2,vaes,pclmul,vpclmulqdq"), always_inline)) inline

using Vec = __m256i;
constexpr int kLanes = 2;
constexpr int kRegs = 8;

XTS_VINLINE Vec Broadcast(__m128i k) { return _mm256_broadcastsi128_si256(k); }
XTS_VINLINE Vec LoadU(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
XTS_VINLINE void StoreU(unsigned char* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
XTS_VINLINE Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
XTS_VINLINE Vec AesEnc(Vec b, Vec k) { return _mm256_aesenc_epi128(b, k); }
XTS_VINLINE Vec AesEncLast(Vec b, Vec k) { return _mm256_aesenclast_epi128(b, k); }
XTS_VINLINE Vec AesDec(Vec b, Vec k) { return _mm256_aesdec_epi128(b, k); }
XTS_VINLINE Vec AesDecLast(Vec b, Vec k) { return _mm256_aesdeclast_epi128(b, k); }
XTS_VINLINE Vec FromLanes(const __m128i* t) { return _mm256_inserti128_si256(_mm256_castsi128_si256(t[0]), t[1], 1); }
XTS_VINLINE __m128i Lane0(Vec v) { return _mm256_castsi256_si128(v); }
XTS_VINLINE Vec MulXk(Vec x, int k) {
  const Vec shifted = _mm256_sll_epi64(x, _mm_cvtsi32_si128(k));
  const Vec out = _mm256_srl_epi64(x, _mm_cvtsi32_si128(64 - k));
  const Vec fold = _mm256_clmulepi64_epi128(_mm256_bsrli_epi128(out, 8), _mm256_set1_epi64x(0x87), 0x00);
  return _mm256_xor_si256(_mm256_xor_si256(shifted, _mm256_bslli_epi128(out, 8)), fold);
}

#include "xts_vaes_kernel.inc"

#undef XTS_VTARGET
#undef XTS_VINLINE

}  // namespace vaes256

namespace vaes512 {

#define XTS_VTARGET __attribute__((target("aes,sse2,ssse3,avx,avx2,vaes,pclmul,vpclmulqdq,avx512f,avx512bw")))
#define XTS_VINLINE \
  __attribute__((target("aes,sse2,ssse3,avx,avx2,vaes,pclmul,vpclmulqdq,avx512f,avx512bw"), always_inline)) inline

using Vec = __m512i;
constexpr int kLanes = 4;
constexpr int kRegs = 8;

XTS_VINLINE Vec Broadcast(__m128i k) { return _mm512_broadcast_i32x4(k); }
XTS_VINLINE Vec LoadU(const unsigned char* p) { return _mm512_loadu_si512(p); }
XTS_VINLINE void StoreU(unsigned char* p, Vec v) { _mm512_storeu_si512(p, v); }
XTS_VINLINE Vec Xor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
XTS_VINLINE Vec AesEnc(Vec b, Vec k) { return _mm512_aesenc_epi128(b, k); }
XTS_VINLINE Vec AesEncLast(Vec b, Vec k) { return _mm512_aesenclast_epi128(b, k); }
XTS_VINLINE Vec AesDec(Vec b, Vec k) { return _mm512_aesdec_epi128(b, k); }
XTS_VINLINE Vec AesDecLast(Vec b, Vec k) { return _mm512_aesdeclast_epi128(b, k); }
XTS_VINLINE Vec FromLanes(const __m128i* t) {
  Vec v = _mm512_castsi128_si512(t[0]);
  v = _mm512_inserti32x4(v, t[1], 1);
  v = _mm512_inserti32x4(v, t[2], 2);
  return _mm512_inserti32x4(v, t[3], 3);
}
XTS_VINLINE __m128i Lane0(Vec v) { return _mm512_castsi512_si128(v); }
XTS_VINLINE Vec MulXk(Vec x, int k) {
  const Vec shifted = _mm512_sll_epi64(x, _mm_cvtsi32_si128(k));
  const Vec out = _mm512_srl_epi64(x, _mm_cvtsi32_si128(64 - k));
  const Vec fold = _mm512_clmulepi64_epi128(_mm512_bsrli_epi128(out, 8), _mm512_set1_epi64(0x87), 0x00);
  return _mm512_xor_si512(_mm512_xor_si512(shifted, _mm512_bslli_epi128(out, 8)), fold);
}

#include "xts_vaes_kernel.inc"

#undef XTS_VTARGET
#undef XTS_VINLINE

}  // namespace vaes512

const Kernels kVaes256Kernels = {
    XTS_IMPL_VAES256, AesNiEncryptKey, AesNiDecryptKey, AesNiEncryptBlock, vaes256::EncryptBlocks,
    vaes256::DecryptBlocks,
};

const Kernels kVaes512Kernels = {
    XTS_IMPL_VAES512, AesNiEncryptKey, AesNiDecryptKey, AesNiEncryptBlock, vaes512::EncryptBlocks,
    vaes512::DecryptBlocks,
};

}  // namespace xts_detail

#endif  // XTS_HAVE_X86
