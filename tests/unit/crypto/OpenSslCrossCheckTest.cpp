// Cross-checks against OpenSSL (a test-only oracle): XTS-AES-256 for random keys and every length
// from 16 to 4,096 bytes in both directions on every AES code path, XTS-AES-128, CRijndael's AES
// modes and SHA-256.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>

#include "AES/Rijndael.h"
#include "AES_XTS/CAES_XTS.h"
#include "AES_XTS/xts.h"
#include "CryptoTestUtil.h"
#include "DataRelated/DataRelated.h"

using crypto_test::Bytes;
using crypto_test::ImplScope;

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One-shot OpenSSL EVP encryption or decryption with padding off, so the output length equals the
// input length. An empty iv passes null, which suits ECB since it takes no IV. The 32 spare bytes
// are trimmed by the resize to what was actually produced.
Bytes Ossl(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m), 1);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// OpenSSL's XTS takes the tweak as a 16-byte IV: the unit number in little-endian in the first 8
// bytes, with the rest zero. For example, 0xFF gives ff 00 … 00.
Bytes TweakIv(std::uint64_t unit) {
  Bytes iv(16, 0);
  for (int i = 0; i < 8; ++i) iv[static_cast<std::size_t>(i)] = static_cast<unsigned char>(unit >> (8 * i));
  return iv;
}

// A random XTS key whose halves differ (OpenSSL refuses equal halves).
Bytes XtsKey(std::mt19937& rng, std::size_t size) {
  Bytes key = crypto_test::RandomBytes(rng, size);
  // Setting the first byte of the second half to the first byte of the first half XOR 0x5A makes
  // the halves differ at that position.
  key[size / 2] = static_cast<unsigned char>(key[0] ^ 0x5A);
  return key;
}

// The ImplScope member selects the parameter's code path when the fixture is constructed and
// restores automatic selection when it is destroyed. SetUp stops the test if the selection failed.
class OpenSslXts : public ::testing::TestWithParam<xts_impl> {
 protected:
  void SetUp() override { ASSERT_TRUE(scope_.ok()); }
  ImplScope scope_{GetParam()};
};

// Instances are named by xts_impl_name, so test results show which path ran.
std::string ImplName(const ::testing::TestParamInfo<xts_impl>& info) { return xts_impl_name(info.param); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Supported, OpenSslXts, ::testing::ValuesIn(crypto_test::SupportedImpls()), ImplName);

TEST_P(OpenSslXts, Aes256EveryLengthBothDirections) {
  // A separate seed for each path keeps runs reproducible while giving each path different keys
  // and data.
  std::mt19937 rng(100 + static_cast<unsigned>(GetParam()));
  for (unsigned length = 16; length <= 4096; ++length) {
    const Bytes key = XtsKey(rng, 64);
    // Two 32-bit draws fill the whole 64-bit unit number, so the high bytes of the tweak are
    // exercised.
    const std::uint64_t unit = (static_cast<std::uint64_t>(rng()) << 32) | rng();
    const Bytes plain = crypto_test::RandomBytes(rng, length);
    const Bytes expected = Ossl(EVP_aes_256_xts(), true, key, TweakIv(unit), plain);

    // The XTS layer with an arbitrary unit number.
    xts_ctx enc, dec;
    ASSERT_EQ(xts_encrypt_key(key.data(), 64, &enc), 0);
    ASSERT_EQ(xts_decrypt_key(key.data(), 64, &dec), 0);
    Bytes data = plain;
    // Works in place on length bytes; lengths that are not a multiple of 16 go through ciphertext
    // stealing.
    ASSERT_EQ(xts_encrypt_sector(data.data(), unit, length, &enc), 0);
    ASSERT_EQ(data, expected) << "encrypt, length " << length;
    ASSERT_EQ(xts_decrypt_sector(data.data(), unit, length, &dec), 0);
    ASSERT_EQ(data, plain) << "decrypt, length " << length;

    // CAES_XTS (unit 255) in both directions against OpenSSL in both directions.
    const Bytes iv255 = TweakIv(CAES_XTS::kUnitNumber);
    CAES_XTS x(key.data(), 64, false);
    Bytes mine(length);
    x.Encrypt(reinterpret_cast<const char*>(plain.data()), reinterpret_cast<char*>(mine.data()), length);
    ASSERT_EQ(mine, Ossl(EVP_aes_256_xts(), true, key, iv255, plain)) << "CAES_XTS encrypt, length " << length;
    // Decryption is checked on unrelated random bytes against OpenSSL's own decryption, not just
    // as a round trip of the encryption above.
    const Bytes foreign = crypto_test::RandomBytes(rng, length);
    Bytes back(length);
    x.Decrypt(reinterpret_cast<const char*>(foreign.data()), reinterpret_cast<char*>(back.data()), length);
    ASSERT_EQ(back, Ossl(EVP_aes_256_xts(), false, key, iv255, foreign)) << "CAES_XTS decrypt, length " << length;
  }
}

TEST_P(OpenSslXts, Aes128) {
  std::mt19937 rng(200 + static_cast<unsigned>(GetParam()));
  // 32-byte keys select XTS-AES-128. A step of 13, which shares no factor with 16, still reaches
  // every remainder mod 16: 16, 29, 42, and so on.
  for (unsigned length = 16; length <= 4096; length += 13) {
    const Bytes key = XtsKey(rng, 32);
    const std::uint64_t unit = rng();
    const Bytes plain = crypto_test::RandomBytes(rng, length);
    xts_ctx enc, dec;
    ASSERT_EQ(xts_encrypt_key(key.data(), 32, &enc), 0);
    ASSERT_EQ(xts_decrypt_key(key.data(), 32, &dec), 0);
    Bytes data = plain;
    xts_encrypt_sector(data.data(), unit, length, &enc);
    ASSERT_EQ(data, Ossl(EVP_aes_128_xts(), true, key, TweakIv(unit), plain)) << length;
    xts_decrypt_sector(data.data(), unit, length, &dec);
    ASSERT_EQ(data, plain) << length;
  }
}

TEST(OpenSslRijndael, AesModesMatch) {
  std::mt19937 rng(300);
  struct Mode {
    int mode;
    const EVP_CIPHER* (*cipher)(int keyLength);
  };
  const Mode modes[] = {
      {CRijndael::ECB, [](int k) { return k == 16 ? EVP_aes_128_ecb() : k == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb(); }},
      {CRijndael::CBC, [](int k) { return k == 16 ? EVP_aes_128_cbc() : k == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc(); }},
      {CRijndael::CFB, [](int k) { return k == 16 ? EVP_aes_128_cfb128() : k == 24 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128(); }},
  };
  for (int keyLength : {16, 24, 32}) {
    for (const Mode& m : modes) {
      for (int round = 0; round < 10; ++round) {
        const Bytes key = crypto_test::RandomBytes(rng, static_cast<std::size_t>(keyLength));
        const Bytes iv = crypto_test::RandomBytes(rng, 16);
        // Whole blocks only, from 16 to 640 bytes, because OpenSSL padding is off.
        const Bytes plain = crypto_test::RandomBytes(rng, 16 * (1 + rng() % 40));
        // MakeKey is handed a 32-byte chain buffer, so the 16-byte IV is zero-extended to that
        // size.
        Bytes chain = iv;
        chain.resize(32);
        CRijndael r;
        r.MakeKey(reinterpret_cast<const char*>(key.data()), reinterpret_cast<const char*>(chain.data()), keyLength, 16);
        Bytes mine(plain.size());
        r.Encrypt(reinterpret_cast<const char*>(plain.data()), reinterpret_cast<char*>(mine.data()),
                  static_cast<unsigned>(plain.size()), m.mode);
        // OpenSSL gets no IV for ECB, matching CRijndael, which ignores the chain in that mode.
        const Bytes useIv = m.mode == CRijndael::ECB ? Bytes() : iv;
        ASSERT_EQ(mine, Ossl(m.cipher(keyLength), true, key, useIv, plain)) << keyLength << " mode " << m.mode;
      }
    }
  }
}

TEST(OpenSslSha256, EveryLengthUpTo300AndSomeLonger) {
  std::mt19937 rng(400);
  // Every length from 0 to 300 crosses each padding boundary of the 64-byte SHA-256 block several
  // times; after that the step is 997, giving 1297, 2294, 3291, 4288 and 5285.
  for (int length = 0; length <= 300 + 5000; length += length < 300 ? 1 : 997) {
    Bytes data = crypto_test::RandomBytes(rng, static_cast<std::size_t>(length));
    unsigned char mine[32], theirs[32];
    unsigned int n = 0;
    CDataRelated::AesHashMap(data.data(), length, mine);
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), theirs, &n, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(Bytes(mine, mine + 32), Bytes(theirs, theirs + 32)) << length;
  }
}
