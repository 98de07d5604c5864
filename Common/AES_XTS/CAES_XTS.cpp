#include "AES_XTS/CAES_XTS.h"

#include <cstring>

#include "AES/SecureClear.h"
#include "AES_XTS/xts.h"

CAES_XTS::CAES_XTS(const unsigned char* aKey, int aKeySize, bool deriveKey) : m_keyLength(kKeyBytes) {
  std::memset(m_key, kKeyFiller, sizeof(m_key));
  if (aKey == nullptr || aKeySize <= 0) return;
  const unsigned size = static_cast<unsigned>(aKeySize);
  if (!deriveKey) {
    std::memcpy(m_key, aKey, size < kKeyBytes ? size : kKeyBytes);
    return;
  }
  // Two bytes from each 16-byte row; the pair walks two columns per row, wrapping after 8 rows.
  const unsigned rows = size / 16 < kKeyBytes / 2 ? size / 16 : kKeyBytes / 2;
  for (unsigned t = 0; t < rows; ++t) {
    m_key[2 * t] = static_cast<unsigned char>(~aKey[16 * t + (2 * t) % 16]);
    m_key[2 * t + 1] = static_cast<unsigned char>(~aKey[16 * t + (2 * t + 1) % 16]);
  }
}

CAES_XTS::~CAES_XTS() { SecureClear(m_key, sizeof(m_key)); }

int CAES_XTS::Encrypt(const char* in, char* out, unsigned int length) const { return Transform(in, out, length, true); }

int CAES_XTS::Decrypt(const char* in, char* out, unsigned int length) const {
  return Transform(in, out, length, false);
}

int CAES_XTS::Transform(const char* in, char* out, unsigned int length, bool encrypt) const {
  if (in == nullptr || out == nullptr || length < kMinLength || length > kMaxLength) return 0;
  xts_ctx ctx;
  const int keyFailed = encrypt ? xts_encrypt_key(m_key, m_keyLength, &ctx) : xts_decrypt_key(m_key, m_keyLength, &ctx);
  if (keyFailed == 0) {
    // The transform works in place in `out`: nothing can fail once the key is set up, so `out`
    // is written only on success, and no copy of the data is left behind on the stack.
    unsigned char* data = reinterpret_cast<unsigned char*>(out);
    if (out != in) std::memmove(data, in, length);
    if (encrypt) {
      xts_encrypt_sector(data, kUnitNumber, length, &ctx);
    } else {
      xts_decrypt_sector(data, kUnitNumber, length, &ctx);
    }
  }
  SecureClear(&ctx, sizeof(ctx));
  return 0;
}
