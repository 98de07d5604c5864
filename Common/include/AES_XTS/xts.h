// The XTS layer: XTS-AES (IEEE Std 1619) over one data unit, with ciphertext stealing.
//
// A context holds two AES key schedules: the tweak key K2 (always expanded for encryption) and
// the data key K1 (expanded for encryption or for decryption). The AES transform runs with AES-NI,
// or VAES on 256- or 512-bit registers where the CPU has them, chosen once at run time; a portable
// table-driven path gives identical results on any CPU. Key schedules have one byte layout on
// every path, so a context may be used with any of them.
#pragma once

#include <cstdint>

#include "CommonApi.h"

// One AES key schedule: the round keys in FIPS-197 byte order (encryption schedule), or those of
// the equivalent inverse cipher (decryption schedule: reversed, InvMixColumns on the inner ones).
struct aes_key_schedule {
  alignas(16) unsigned char rk[15 * 16];
  unsigned int rounds;  // 10 (AES-128) or 14 (AES-256)
};
typedef aes_key_schedule aes_encrypt_ctx;
typedef aes_key_schedule aes_decrypt_ctx;

struct xts_ctx {
  aes_encrypt_ctx twk_ctx[1];   // tweak key K2, encryption schedule
  aes_key_schedule data_ctx[1]; // data key K1, encryption or decryption schedule
};

// Sets up ctx from key = K1 || K2. keyLength 32 or 256 selects two 16-byte AES keys, 64 or 512
// two 32-byte AES keys (bytes or bits). 0 on success; non-zero (ctx untouched) otherwise.
COMMON_API int xts_encrypt_key(const unsigned char* key, int keyLength, xts_ctx* ctx);
COMMON_API int xts_decrypt_key(const unsigned char* key, int keyLength, xts_ctx* ctx);

// Transforms `length` bytes of `buffer` in place as data unit `unitNumber`; a length that is not
// a multiple of 16 uses ciphertext stealing. 0 on success; non-zero, with nothing changed, when
// length is below 16 or a pointer is null.
COMMON_API int xts_encrypt_sector(unsigned char* buffer, std::uint64_t unitNumber, unsigned int length,
                                  const xts_ctx* ctx);
COMMON_API int xts_decrypt_sector(unsigned char* buffer, std::uint64_t unitNumber, unsigned int length,
                                  const xts_ctx* ctx);

// Multiplies a 16-byte tweak by x in GF(2^128) (little-endian convention of IEEE Std 1619).
COMMON_API void gf_mulx(unsigned char block[16]);

// ---- Choice of the AES code path -----------------------------------------------------------------

enum xts_impl {
  XTS_IMPL_AUTO = 0,      // the fastest path this CPU supports
  XTS_IMPL_PORTABLE = 1,  // table-driven C++, any CPU
  XTS_IMPL_AESNI = 2,     // AES-NI on 128-bit registers
  XTS_IMPL_VAES256 = 3,   // VAES + VPCLMULQDQ on 256-bit registers (AVX2)
  XTS_IMPL_VAES512 = 4,   // VAES + VPCLMULQDQ on 512-bit registers (AVX-512)
};

// 1 when this build and CPU can run the path (AUTO and PORTABLE always), else 0.
COMMON_API int xts_impl_supported(xts_impl impl);
// Makes `impl` the path of the whole process (AUTO: the fastest supported one). 0 on success;
// non-zero, with nothing changed, when the path is not supported. Meant for tests and benchmarks.
COMMON_API int xts_select_impl(xts_impl impl);
// The path in use (never AUTO).
COMMON_API xts_impl xts_selected_impl();
COMMON_API const char* xts_impl_name(xts_impl impl);
