// The XTS layer and CAES_XTS on every AES code path this CPU has: IEEE Std 1619 vectors,
// ciphertext stealing, limits, in-place use, the two key constructions, and agreement of all
// paths with the portable one for every length from 16 to 4,096 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "AES_XTS/CAES_XTS.h"
#include "AES_XTS/xts.h"
#include "CryptoTestUtil.h"

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ImplScope;
using crypto_test::ToHex;

namespace {

const char* C(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }
char* W(Bytes& b) { return reinterpret_cast<char*>(b.data()); }

// The data is taken by value, encrypted in place and returned. EXPECT is used because gtest's
// ASSERT cannot appear in a function that returns a value.
Bytes XtsEncrypt(const Bytes& key, std::uint64_t unit, Bytes data) {
  xts_ctx ctx;
  EXPECT_EQ(xts_encrypt_key(key.data(), static_cast<int>(key.size()), &ctx), 0);
  EXPECT_EQ(xts_encrypt_sector(data.data(), unit, static_cast<unsigned>(data.size()), &ctx), 0);
  return data;
}

Bytes XtsDecrypt(const Bytes& key, std::uint64_t unit, Bytes data) {
  xts_ctx ctx;
  EXPECT_EQ(xts_decrypt_key(key.data(), static_cast<int>(key.size()), &ctx), 0);
  EXPECT_EQ(xts_decrypt_sector(data.data(), unit, static_cast<unsigned>(data.size()), &ctx), 0);
  return data;
}

// The key the derivation rule gives for a key table (the filler '0' where no row reaches).
Bytes DerivedKey(const Bytes& table) {
  // A 64-byte key of '0' characters; positions that no row reaches keep this filler.
  Bytes key(64, '0');
  // Only whole 16-byte rows count, capped at 32: 512 bytes give 32 rows and all 64 key bytes,
  // while 100 bytes give 6 rows and key bytes 0 to 11.
  const std::size_t rows = std::min<std::size_t>(table.size() / 16, 32);
  for (std::size_t t = 0; t < rows; ++t) {
    // Row t supplies key bytes 2t and 2t+1 from its columns 2t mod 16 and 2t+1 mod 16, bitwise
    // inverted. For example, row 9 uses columns 18 mod 16 = 2 and 3.
    key[2 * t] = static_cast<unsigned char>(~table[16 * t + (2 * t) % 16]);
    key[2 * t + 1] = static_cast<unsigned char>(~table[16 * t + (2 * t + 1) % 16]);
  }
  return key;
}

// With derive set, the key bytes are treated as a table and go through the derivation rule;
// otherwise they are used as the key.
Bytes CaesEncrypt(const Bytes& key, bool derive, const Bytes& plain) {
  Bytes out(plain.size());
  CAES_XTS x(key.data(), static_cast<int>(key.size()), derive);
  EXPECT_EQ(x.Encrypt(C(plain), W(out), static_cast<unsigned>(plain.size())), 0);
  return out;
}

// Each instance runs with the path under test selected for the fixture's lifetime through scope_.
class XtsPaths : public ::testing::TestWithParam<xts_impl> {
 protected:
  // Stops the test if the scope could not select the path.
  void SetUp() override { ASSERT_TRUE(scope_.ok()); }
  ImplScope scope_{GetParam()};
};

// The path's name becomes the suffix of each instantiated test's name.
std::string ImplName(const ::testing::TestParamInfo<xts_impl>& info) { return xts_impl_name(info.param); }

}  // namespace

// Only the paths this machine supports are instantiated.
INSTANTIATE_TEST_SUITE_P(Supported, XtsPaths, ::testing::ValuesIn(crypto_test::SupportedImpls()), ImplName);

TEST_P(XtsPaths, SelectedPathIsInUse) { EXPECT_EQ(xts_selected_impl(), GetParam()); }

TEST_P(XtsPaths, Ieee1619Vectors) {
  for (const auto& v : crypto_test::IeeeVectors()) {
    const Bytes key = FromHex(v.key);
    // A vector without plaintext uses the shared 512-byte pattern.
    const Bytes plain = v.plain != nullptr ? FromHex(v.plain) : crypto_test::Pattern512();
    EXPECT_EQ(ToHex(XtsEncrypt(key, v.unit, plain)), v.cipher) << v.name;
    EXPECT_EQ(XtsDecrypt(key, v.unit, FromHex(v.cipher)), plain) << v.name;
    // The key length may also be given in bits.
    xts_ctx ctx;
    Bytes data = plain;
    // 64 bytes are given as 512 and 32 bytes as 256; both must give the same ciphertext.
    ASSERT_EQ(xts_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &ctx), 0);
    ASSERT_EQ(xts_encrypt_sector(data.data(), v.unit, static_cast<unsigned>(data.size()), &ctx), 0);
    EXPECT_EQ(ToHex(data), v.cipher) << v.name << " (length in bits)";
  }
}

TEST_P(XtsPaths, CaesXtsReproducesVector10) {
  // Index 4 is taken on trust and then confirmed by the vector's name.
  const auto& v = crypto_test::IeeeVectors()[4];
  ASSERT_STREQ(v.name, "vector 10");
  // CAES_XTS always uses kUnitNumber, so it can reproduce this vector only if that constant equals
  // the vector's unit.
  ASSERT_EQ(v.unit, CAES_XTS::kUnitNumber);
  const Bytes key = FromHex(v.key);
  const Bytes plain = crypto_test::Pattern512();
  const Bytes cipher = CaesEncrypt(key, false, plain);
  EXPECT_EQ(ToHex(cipher), v.cipher);
  CAES_XTS x(key.data(), 64, false);
  Bytes back(512);
  EXPECT_EQ(x.Decrypt(C(cipher), W(back), 512), 0);
  EXPECT_EQ(back, plain);
}

TEST_P(XtsPaths, LimitsLeaveTheOutputUntouched) {
  std::mt19937 rng(10);
  const Bytes key = crypto_test::RandomBytes(rng, 64);
  CAES_XTS x(key.data(), 64, false);
  // Lengths below 16 or above 4096 are refused.
  for (unsigned length : {0u, 1u, 15u, 4097u, 8192u}) {
    const Bytes in = crypto_test::RandomBytes(rng, 8192);
    Bytes out(8192, 0x5C);
    // A refused call still returns 0 here, so only the untouched buffer shows that the call was
    // refused.
    EXPECT_EQ(x.Encrypt(C(in), W(out), length), 0);
    EXPECT_EQ(out, Bytes(8192, 0x5C)) << length;
    EXPECT_EQ(x.Decrypt(C(in), W(out), length), 0);
    EXPECT_EQ(out, Bytes(8192, 0x5C)) << length;
  }
  Bytes out(16, 0x5C);
  EXPECT_EQ(x.Encrypt(nullptr, W(out), 16), 0);
  EXPECT_EQ(out, Bytes(16, 0x5C));
  // With a null output, only the return value can be checked.
  EXPECT_EQ(x.Encrypt(C(out), nullptr, 16), 0);

  // The layer itself refuses short lengths and leaves the buffer as it was.
  xts_ctx ctx;
  ASSERT_EQ(xts_encrypt_key(key.data(), 64, &ctx), 0);
  Bytes shortBuf = crypto_test::RandomBytes(rng, 15);
  const Bytes before = shortBuf;
  // Unlike CAES_XTS, the layer returns nonzero for a length below one block.
  EXPECT_NE(xts_encrypt_sector(shortBuf.data(), 1, 15, &ctx), 0);
  EXPECT_NE(xts_decrypt_sector(shortBuf.data(), 1, 15, &ctx), 0);
  EXPECT_NE(xts_encrypt_sector(nullptr, 1, 16, &ctx), 0);
  EXPECT_NE(xts_encrypt_sector(shortBuf.data(), 1, 16, nullptr), 0);
  EXPECT_EQ(shortBuf, before);

  // The largest and smallest lengths work and round-trip.
  for (unsigned length : {16u, 4096u}) {
    const Bytes in = crypto_test::RandomBytes(rng, length);
    Bytes c(length), p(length);
    x.Encrypt(C(in), W(c), length);
    EXPECT_NE(c, in);
    x.Decrypt(C(c), W(p), length);
    EXPECT_EQ(p, in);
  }
}

TEST_P(XtsPaths, KeyLengths) {
  const Bytes key(64, 0x42);
  xts_ctx ctx;
  // Filling the context with 0xA5 lets the test detect any write made by a refused call.
  std::memset(&ctx, 0xA5, sizeof(ctx));
  // Accepted lengths are 32 or 64 bytes, or the same in bits (256 or 512). Everything else is
  // refused, including 0 and negative values.
  for (int bad : {0, 16, 24, 48, 128, 255, 257, 511, 1024, -32}) {
    EXPECT_NE(xts_encrypt_key(key.data(), bad, &ctx), 0) << bad;
    EXPECT_NE(xts_decrypt_key(key.data(), bad, &ctx), 0) << bad;
  }
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
  for (std::size_t i = 0; i < sizeof(ctx); ++i) ASSERT_EQ(raw[i], 0xA5) << "a refused key leaves the context";
  EXPECT_NE(xts_encrypt_key(nullptr, 64, &ctx), 0);
  EXPECT_NE(xts_encrypt_key(key.data(), 64, nullptr), 0);
  for (int good : {32, 64, 256, 512}) EXPECT_EQ(xts_encrypt_key(key.data(), good, &ctx), 0) << good;
}

TEST_P(XtsPaths, CiphertextStealingRoundTrips) {
  std::mt19937 rng(11);
  const Bytes key = crypto_test::RandomBytes(rng, 64);
  CAES_XTS x(key.data(), 64, false);
  // None of these lengths is a multiple of 16, so each ends in a partial block.
  for (unsigned length : {17u, 31u, 33u, 100u, 511u, 513u, 4095u}) {
    const Bytes plain = crypto_test::RandomBytes(rng, length);
    Bytes c(length), p(length);
    x.Encrypt(C(plain), W(c), length);
    x.Decrypt(C(c), W(p), length);
    EXPECT_EQ(p, plain) << length;
    // Stealing touches only the last two blocks: the whole blocks before them encrypt as in the
    // longest multiple of 16 that leaves a full block for the tail.
    const unsigned whole = (length / 16 - 1) * 16;
    Bytes prefix(plain.begin(), plain.begin() + whole + 16), cp(prefix.size());
    x.Encrypt(C(prefix), W(cp), static_cast<unsigned>(prefix.size()));
    EXPECT_EQ(Bytes(c.begin(), c.begin() + whole), Bytes(cp.begin(), cp.begin() + whole)) << length;
  }
}

TEST_P(XtsPaths, InPlaceAndUnalignedGiveTheSameResult) {
  std::mt19937 rng(12);
  const Bytes key = crypto_test::RandomBytes(rng, 64);
  CAES_XTS x(key.data(), 64, false);
  for (unsigned length : {16u, 17u, 512u, 527u, 4096u}) {
    const Bytes plain = crypto_test::RandomBytes(rng, length);
    Bytes separate(length);
    x.Encrypt(C(plain), W(separate), length);
    Bytes inPlace = plain;
    // The input and output pointers are the same here.
    x.Encrypt(C(inPlace), W(inPlace), length);
    EXPECT_EQ(inPlace, separate) << length;
    x.Decrypt(C(inPlace), W(inPlace), length);
    EXPECT_EQ(inPlace, plain) << length;
    // Offsets 1, 4, 7, 10 and 13 place the data off any 16-byte boundary.
    for (std::size_t offset = 1; offset < 16; offset += 3) {
      Bytes buf(length + offset);
      std::memcpy(buf.data() + offset, plain.data(), length);
      x.Encrypt(C(buf) + offset, W(buf) + offset, length);
      EXPECT_EQ(Bytes(buf.begin() + static_cast<long>(offset), buf.end()), separate) << length << "+" << offset;
    }
  }
}

TEST_P(XtsPaths, PlainKeyConstruction) {
  std::mt19937 rng(13);
  const Bytes plain = crypto_test::RandomBytes(rng, 512);
  const Bytes key32 = crypto_test::RandomBytes(rng, 32);
  // A short key is completed with '0'.
  Bytes padded = key32;
  // The padding is the character '0', not the byte zero.
  padded.resize(64, '0');
  EXPECT_EQ(CaesEncrypt(key32, false, plain), CaesEncrypt(padded, false, plain));
  // At most 64 bytes are taken.
  Bytes longKey = crypto_test::RandomBytes(rng, 100);
  EXPECT_EQ(CaesEncrypt(longKey, false, plain), CaesEncrypt(Bytes(longKey.begin(), longKey.begin() + 64), false, plain));
  // No key bytes at all: the filler key.
  const Bytes fillerCipher = CaesEncrypt(Bytes(64, '0'), false, plain);
  Bytes out(512);
  // A null key, a zero length and a negative length all fall back to the filler key, even with
  // derive set.
  CAES_XTS(nullptr, 64, false).Encrypt(C(plain), W(out), 512);
  EXPECT_EQ(out, fillerCipher);
  CAES_XTS(key32.data(), 0, false).Encrypt(C(plain), W(out), 512);
  EXPECT_EQ(out, fillerCipher);
  CAES_XTS(key32.data(), -5, true).Encrypt(C(plain), W(out), 512);
  EXPECT_EQ(out, fillerCipher);
}

TEST_P(XtsPaths, DerivedKeyConstruction) {
  std::mt19937 rng(14);
  const Bytes plain = crypto_test::RandomBytes(rng, 512);
  const Bytes table = crypto_test::RandomBytes(rng, 512);
  const Bytes cipher = CaesEncrypt(table, true, plain);
  EXPECT_EQ(cipher, CaesEncrypt(DerivedKey(table), false, plain));

  // Row 0 gives key bytes 0 and 1 from columns 0 and 1; row 9 gives key bytes 18 and 19 from
  // columns 2 and 3 (the pair wraps after eight rows).
  const Bytes key = DerivedKey(table);
  EXPECT_EQ(key[0], static_cast<unsigned char>(~table[0]));
  EXPECT_EQ(key[1], static_cast<unsigned char>(~table[1]));
  EXPECT_EQ(key[18], static_cast<unsigned char>(~table[16 * 9 + 2]));
  EXPECT_EQ(key[63], static_cast<unsigned char>(~table[16 * 31 + 15]));

  Bytes unpicked = table;
  // Byte 5 lies in row 0, which picks only columns 0 and 1, so the cipher must not change.
  unpicked[5] ^= 0xFF;  // row 0 picks columns 0 and 1 only
  EXPECT_EQ(CaesEncrypt(unpicked, true, plain), cipher);
  Bytes picked = table;
  // Column 7 of row 3 feeds key byte 7, so the cipher must change.
  picked[16 * 3 + 7] ^= 0x01;  // row 3 picks columns 6 and 7
  EXPECT_NE(CaesEncrypt(picked, true, plain), cipher);

  // A partial table: whole rows only, the rest of the key stays '0'.
  const Bytes partial(table.begin(), table.begin() + 100);  // 6 rows
  EXPECT_EQ(CaesEncrypt(partial, true, plain), CaesEncrypt(DerivedKey(partial), false, plain));
  // Key byte 12 would come from row 6, which the 100-byte table does not contain.
  EXPECT_EQ(DerivedKey(partial)[12], '0');
  // Fewer than 16 bytes: the filler key.
  EXPECT_EQ(CaesEncrypt(Bytes(table.begin(), table.begin() + 15), true, plain), CaesEncrypt(Bytes(64, '0'), false, plain));
  // A table longer than 512 bytes: only the first 32 rows count.
  Bytes longer = table;
  // Bytes from 512 onward fall outside the 32 counted rows.
  longer.resize(600, 0x11);
  EXPECT_EQ(CaesEncrypt(longer, true, plain), cipher);
}

TEST_P(XtsPaths, KeySchedulesMatchThePortablePath) {
  std::mt19937 rng(15);
  for (int keyLength : {32, 64}) {
    const Bytes key = crypto_test::RandomBytes(rng, static_cast<std::size_t>(keyLength));
    xts_ctx enc, dec, portableEnc, portableDec;
    // The contexts are zeroed first so that untouched bytes also compare equal in memcmp.
    std::memset(&enc, 0, sizeof(enc));
    std::memset(&dec, 0, sizeof(dec));
    std::memset(&portableEnc, 0, sizeof(portableEnc));
    std::memset(&portableDec, 0, sizeof(portableDec));
    ASSERT_EQ(xts_encrypt_key(key.data(), keyLength, &enc), 0);
    ASSERT_EQ(xts_decrypt_key(key.data(), keyLength, &dec), 0);
    {
      ImplScope portable(XTS_IMPL_PORTABLE);
      ASSERT_EQ(xts_encrypt_key(key.data(), keyLength, &portableEnc), 0);
      ASSERT_EQ(xts_decrypt_key(key.data(), keyLength, &portableDec), 0);
    }
    // The path under test is selected again before the comparison.
    ASSERT_EQ(xts_select_impl(GetParam()), 0);
    EXPECT_EQ(std::memcmp(&enc, &portableEnc, sizeof(enc)), 0) << keyLength;
    EXPECT_EQ(std::memcmp(&dec, &portableDec, sizeof(dec)), 0) << keyLength;
    // Each half of a 32-byte key is an AES-128 key with 10 rounds; each half of a 64-byte key is
    // an AES-256 key with 14 rounds.
    EXPECT_EQ(enc.data_ctx[0].rounds, keyLength == 32 ? 10u : 14u);
  }
}

// Every length from 16 to 4,096 bytes, both directions: this path equals the portable path.
TEST_P(XtsPaths, EveryLengthAgreesWithThePortablePath) {
  if (GetParam() == XTS_IMPL_PORTABLE) GTEST_SKIP() << "the reference itself";
  std::mt19937 rng(16);
  const Bytes data = crypto_test::RandomBytes(rng, 4096);
  for (int keyLength : {64, 32}) {
    const Bytes key = crypto_test::RandomBytes(rng, static_cast<std::size_t>(keyLength));
    xts_ctx enc, dec;
    ASSERT_EQ(xts_encrypt_key(key.data(), keyLength, &enc), 0);
    ASSERT_EQ(xts_decrypt_key(key.data(), keyLength, &dec), 0);
    // Every length is tried with the 64-byte key; the 32-byte key uses lengths 16, 23, 30 and so
    // on, to keep the run short.
    const unsigned step = keyLength == 64 ? 1 : 7;
    for (unsigned length = 16; length <= 4096; length += step) {
      // Two 32-bit draws give a 64-bit data unit number, so the high half is exercised too.
      const std::uint64_t unit = (static_cast<std::uint64_t>(rng()) << 32) | rng();
      Bytes mine(data.begin(), data.begin() + length), reference = mine;
      ASSERT_EQ(xts_encrypt_sector(mine.data(), unit, length, &enc), 0);
      {
        ImplScope portable(XTS_IMPL_PORTABLE);
        // The reference reuses the same context, which relies on the key schedules being
        // path-independent as tested above.
        ASSERT_EQ(xts_encrypt_sector(reference.data(), unit, length, &enc), 0);
      }
      ASSERT_EQ(xts_select_impl(GetParam()), 0);
      ASSERT_EQ(mine, reference) << "encrypt, length " << length;

      ASSERT_EQ(xts_decrypt_sector(mine.data(), unit, length, &dec), 0);
      {
        ImplScope portable(XTS_IMPL_PORTABLE);
        ASSERT_EQ(xts_decrypt_sector(reference.data(), unit, length, &dec), 0);
      }
      ASSERT_EQ(xts_select_impl(GetParam()), 0);
      ASSERT_EQ(mine, reference) << "decrypt, length " << length;
      // After encryption and decryption, the data must be back to its original bytes.
      ASSERT_EQ(mine, Bytes(data.begin(), data.begin() + length)) << "round trip, length " << length;
    }
  }
}

TEST(Xts, GfMulx) {
  // Bytes are little-endian, so multiplying 1 by x gives 2 in byte 0.
  unsigned char t[16] = {1};
  gf_mulx(t);
  EXPECT_EQ(ToHex(t, 16), "02000000000000000000000000000000");
  // A carry between the two 64-bit halves.
  unsigned char mid[16] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  gf_mulx(mid);
  EXPECT_EQ(ToHex(mid, 16), "00000000000000000100000000000000");
  // The bit leaving the top comes back as 0x87: 0x01 << 1 ^ 0x87 = 0x85.
  unsigned char top[16] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  gf_mulx(top);
  EXPECT_EQ(ToHex(top, 16), "85000000000000000000000000000000");
  gf_mulx(nullptr);  // no effect
}

TEST(Xts, PathChoice) {
  EXPECT_EQ(xts_impl_supported(XTS_IMPL_PORTABLE), 1);
  EXPECT_EQ(xts_impl_supported(XTS_IMPL_AUTO), 1);
  // 99 is not a valid path, so selection fails.
  EXPECT_NE(xts_select_impl(static_cast<xts_impl>(99)), 0);
  ASSERT_EQ(xts_select_impl(XTS_IMPL_AUTO), 0);
  // The automatic choice is the widest supported path.
  const auto impls = crypto_test::SupportedImpls();
  // This relies on SupportedImpls listing paths from narrowest to widest.
  EXPECT_EQ(xts_selected_impl(), impls.back());
  EXPECT_STREQ(xts_impl_name(XTS_IMPL_AESNI), "aesni");
}
