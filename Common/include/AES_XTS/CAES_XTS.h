// CAES_XTS: one buffer as a single XTS-AES-256 data unit (IEEE Std 1619) with data unit number
// 255, under a 64-byte key (K1 = first 32 bytes, data key; K2 = last 32 bytes, tweak key).
//
// Objects hold only their key; key schedules are built afresh on every call, on the stack, and
// cleared afterwards. Encrypt and Decrypt are const and may run on several threads at once.
#pragma once

#include <cstdint>

#include "CommonApi.h"

class COMMON_API CAES_XTS {
 public:
  enum : unsigned { kKeyBytes = 64, kMinLength = 16, kMaxLength = 4096 };
  static constexpr std::uint64_t kUnitNumber = 255;
  static constexpr unsigned char kKeyFiller = 0x30;  // the character '0'

  // Builds the key, prefilled with '0' (0x30):
  // - deriveKey false: the first min(aKeySize, 64) bytes of aKey are copied over the filler;
  // - deriveKey true: aKey is a key table of aKeySize bytes read as rows of 16 (at most 32 rows);
  //   from row t, key byte 2t is the complement of column 2t mod 16 and key byte 2t + 1 the
  //   complement of column (2t + 1) mod 16. A 512-byte table yields the whole key.
  // A null aKey or a size below 1 leaves the filler key.
  CAES_XTS(const unsigned char* aKey, int aKeySize, bool deriveKey);
  CAES_XTS(const CAES_XTS&) = default;
  CAES_XTS& operator=(const CAES_XTS&) = default;
  // Clears the key.
  ~CAES_XTS();

  // Encrypts (decrypts) `length` bytes of `in` into `out` as one data unit; `in` and `out` may be
  // the same buffer. Returns 0. A length below 16 or above 4,096, or a null pointer, leaves `out`
  // untouched (the result is still 0).
  int Encrypt(const char* in, char* out, unsigned int length) const;
  int Decrypt(const char* in, char* out, unsigned int length) const;

 private:
  int Transform(const char* in, char* out, unsigned int length, bool encrypt) const;

  unsigned char m_key[kKeyBytes];
  int m_keyLength;
};
