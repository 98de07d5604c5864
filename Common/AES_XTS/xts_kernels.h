// Internal: the AES code paths under the XTS layer. Each path supplies the same five operations;
// the XTS layer (xts.cpp) picks one set at run time and adds tweak set-up and ciphertext stealing.
#pragma once

#include <cstddef>

#include "AES_XTS/xts.h"

#if defined(__x86_64__)
#define XTS_HAVE_X86 1
#else
#define XTS_HAVE_X86 0
#endif

namespace xts_detail {

struct Kernels {
  xts_impl impl;
  // Expands a 16- or 32-byte AES key into an encryption or decryption schedule.
  void (*encrypt_key)(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks);
  void (*decrypt_key)(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks);
  // One AES block encryption (the tweak encryption): out may equal in.
  void (*encrypt_block)(const aes_key_schedule* ks, const unsigned char* in, unsigned char* out);
  // XTS over n whole 16-byte blocks in place: block i is transformed with tweak * x^i, and
  // `tweak` is left holding tweak * x^n, the tweak of the block after the last.
  void (*encrypt_blocks)(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n);
  void (*decrypt_blocks)(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n);
};

extern const Kernels kPortableKernels;

#if XTS_HAVE_X86
extern const Kernels kAesNiKernels;
extern const Kernels kVaes256Kernels;
extern const Kernels kVaes512Kernels;

// The AES-NI whole-block transforms; the wider paths finish their last few blocks with them.
void AesNiEncryptBlocks(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n);
void AesNiDecryptBlocks(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n);
void AesNiEncryptKey(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks);
void AesNiDecryptKey(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks);
void AesNiEncryptBlock(const aes_key_schedule* ks, const unsigned char* in, unsigned char* out);
#endif

}  // namespace xts_detail
