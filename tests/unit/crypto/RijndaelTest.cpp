// CRijndael: FIPS-197 and SP 800-38A vectors, the 24- and 32-byte blocks against the textbook
// reference, modes and chaining, errors and their order, copies.
#include "AES/Rijndael.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "CryptoTestUtil.h"
#include "TextbookRijndael.h"

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

namespace {

// C and W reinterpret a Bytes buffer as the char pointers that CRijndael's API takes; W needs a
// mutable buffer because the call writes through it.
const char* C(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }
char* W(Bytes& b) { return reinterpret_cast<char*>(b.data()); }

// Runs f and returns the text of the std::exception it throws ("" when nothing is thrown).
template <class F>
std::string ThrownText(F f) {
  // Only exceptions derived from std::exception are caught here; any other thrown type propagates
  // and fails the test.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Builds a keyed cipher in one expression. The key length passed is key.size() in bytes, and the
// default chain is 32 zero bytes, which covers the widest block. It returns by value, so every
// test that uses it also relies on CRijndael being copyable.
CRijndael Keyed(const Bytes& key, const Bytes& chain = Bytes(32, 0), int blockSize = 16) {
  CRijndael r;
  r.MakeKey(C(key), C(chain), static_cast<int>(key.size()), blockSize);
  return r;
}

// FIPS-197 appendix C: plaintext 00112233445566778899aabbccddeeff, key 000102...
struct Fips197 {
  // Key length in bytes; the key itself is built from the byte sequence 0, 1, 2, … up to this
  // length.
  int keyLength;
  const char* cipher;
};

}  // namespace

TEST(Rijndael, Fips197ExampleVectors) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Fips197& v : {Fips197{16, "69c4e0d86a7b0430d8cdb78070b4c55a"}, Fips197{24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                           Fips197{32, "8ea2b7ca516745bfeafc49904b496089"}}) {
    Bytes key(static_cast<std::size_t>(v.keyLength));
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    // The chain does not matter here because only block calls and the single-block ECB call are
    // made.
    CRijndael r = Keyed(key);
    Bytes out(16), back(16);
    r.EncryptBlock(C(plain), W(out));
    EXPECT_EQ(ToHex(out), v.cipher) << v.keyLength;
    r.DecryptBlock(C(out), W(back));
    EXPECT_EQ(back, plain);
    // The whole-buffer ECB form gives the same.
    Bytes ecb(16);
    // Called without a mode argument, so this relies on the default mode of Encrypt.
    r.Encrypt(C(plain), W(ecb), 16);
    EXPECT_EQ(ecb, out);
  }
}

TEST(Rijndael, Fips197AppendixB) {
  CRijndael r = Keyed(FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  Bytes out(16);
  r.EncryptBlock(C(FromHex("3243f6a8885a308d313198a2e0370734")), W(out));
  EXPECT_EQ(ToHex(out), "3925841d02dc09fbdc118597196a0b32");
}

TEST(Rijndael, TextbookReferenceReproducesFips197) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  // The textbook constructor takes lengths in 4-byte words, so 4, 6 and 8 mean 16, 24 and 32
  // bytes. All three calls share the same 32-byte key and read only its first nk*4 bytes, which
  // gives the FIPS keys 00..0f, 00..17 and 00..1f.
  EXPECT_EQ(ToHex(textbook::Rijndael(key.data(), 4, 4).Encrypt(plain.data()).data(), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(ToHex(textbook::Rijndael(key.data(), 6, 4).Encrypt(plain.data()).data(), 16), "dda97ca4864cdfe06eaf70a0ec0d7191");
  EXPECT_EQ(ToHex(textbook::Rijndael(key.data(), 8, 4).Encrypt(plain.data()).data(), 16), "8ea2b7ca516745bfeafc49904b496089");
}

// Every key length with every block size, against the independent textbook implementation.
TEST(Rijndael, AllKeyAndBlockSizesMatchTextbookReference) {
  // A fixed seed makes every random key and block reproducible when an assertion fails.
  std::mt19937 rng(1);
  for (int keyLength : {16, 24, 32}) {
    for (int blockSize : {16, 24, 32}) {
      for (int round = 0; round < 20; ++round) {
        const Bytes key = crypto_test::RandomBytes(rng, static_cast<std::size_t>(keyLength));
        const Bytes plain = crypto_test::RandomBytes(rng, static_cast<std::size_t>(blockSize));
        // Byte lengths become word counts for the reference, e.g. a 24-byte key gives nk = 6 and a
        // 32-byte block gives nb = 8.
        textbook::Rijndael ref(key.data(), keyLength / 4, blockSize / 4);
        CRijndael r = Keyed(key, Bytes(32, 0), blockSize);
        // ASSERT rather than EXPECT, so a wrong round count stops the run before it produces a
        // flood of ciphertext mismatches.
        ASSERT_EQ(r.GetRounds(), ref.rounds());

        Bytes out(static_cast<std::size_t>(blockSize)), back(out.size());
        r.EncryptBlock(C(plain), W(out));
        const std::vector<std::uint8_t> expected = ref.Encrypt(plain.data());
        ASSERT_EQ(ToHex(out), ToHex(expected.data(), expected.size())) << keyLength << "/" << blockSize;
        r.DecryptBlock(C(out), W(back));
        ASSERT_EQ(back, plain);
        // Checks that the reference's decryption also inverts the library's ciphertext, so the two
        // agree in both directions.
        const std::vector<std::uint8_t> refBack = ref.Decrypt(out.data());
        ASSERT_EQ(ToHex(refBack.data(), refBack.size()), ToHex(plain));
      }
    }
  }
}

TEST(Rijndael, RoundsAndGetters) {
  struct Case {
    int key, block, rounds;
  };
  // The round count is max(key words, block words) + 6. For example, key 16 with block 24 gives
  // max(4, 6) + 6 = 12, and a 32-byte key gives 14 for every block size.
  for (const Case& c : {Case{16, 16, 10}, Case{16, 24, 12}, Case{16, 32, 14}, Case{24, 16, 12}, Case{24, 24, 12},
                        Case{24, 32, 14}, Case{32, 16, 14}, Case{32, 24, 14}, Case{32, 32, 14}}) {
    // The key bytes are all 7; only the key's length matters to the getters.
    CRijndael r = Keyed(Bytes(static_cast<std::size_t>(c.key), 7), Bytes(32, 0), c.block);
    EXPECT_EQ(r.GetRounds(), c.rounds) << c.key << "/" << c.block;
    EXPECT_EQ(r.GetKeyLength(), c.key);
    EXPECT_EQ(r.GetBlockSize(), c.block);
  }
}

TEST(Rijndael, ErrorsAndTheirOrder) {
  const Bytes key(32, 1);
  CRijndael fresh;
  char buf[32] = {};
  // A default-constructed object throws on every getter and block operation until MakeKey
  // succeeds.
  EXPECT_EQ(ThrownText([&] { fresh.GetRounds(); }), "Object not Initialized");
  EXPECT_EQ(ThrownText([&] { fresh.GetKeyLength(); }), "Object not Initialized");
  EXPECT_EQ(ThrownText([&] { fresh.GetBlockSize(); }), "Object not Initialized");
  EXPECT_EQ(ThrownText([&] { fresh.EncryptBlock(buf, buf); }), "Object not Initialized");
  EXPECT_EQ(ThrownText([&] { fresh.DecryptBlock(buf, buf); }), "Object not Initialized");
  EXPECT_EQ(ThrownText([&] { fresh.ResetChain(); }), "Object not Initialized");
  // Not initialised comes before the size check.
  EXPECT_EQ(ThrownText([&] { fresh.Encrypt(buf, buf, 0); }), "Object not Initialized");
  EXPECT_EQ(ThrownText([&] { fresh.Decrypt(buf, buf, 17); }), "Object not Initialized");

  // A key length of 20 is outside 16, 24 and 32.
  EXPECT_EQ(ThrownText([&] { fresh.MakeKey(C(key), CRijndael::sm_chain0, 20); }), "Incorrect key length");
  EXPECT_EQ(ThrownText([&] { fresh.MakeKey(C(key), CRijndael::sm_chain0, 16, 8); }), "Incorrect block length");
  // With both lengths bad, the key-length message wins, so the key length is checked before the
  // block length.
  EXPECT_EQ(ThrownText([&] { fresh.MakeKey(C(key), CRijndael::sm_chain0, 20, 8); }), "Incorrect key length");
  // A null key is reported ahead of both bad lengths.
  EXPECT_EQ(ThrownText([&] { fresh.MakeKey(nullptr, CRijndael::sm_chain0, 20, 8); }), "Empty key");
  EXPECT_EQ(ThrownText([&] { fresh.GetRounds(); }), "Object not Initialized") << "failed MakeKey initialises nothing";

  CRijndael r = Keyed(Bytes(16, 3));
  // A zero length is refused as well, not treated as an empty no-op.
  EXPECT_EQ(ThrownText([&] { r.Encrypt(buf, buf, 0); }), "Data not multiple of Block Size");
  EXPECT_EQ(ThrownText([&] { r.Encrypt(buf, buf, 17); }), "Data not multiple of Block Size");
  EXPECT_EQ(ThrownText([&] { r.Decrypt(buf, buf, 0, CRijndael::CBC); }), "Data not multiple of Block Size");
  // 24 is a valid block size in general, but it is not a multiple of the 16-byte block this object
  // was keyed with.
  EXPECT_EQ(ThrownText([&] { r.Decrypt(buf, buf, 24, CRijndael::CFB); }), "Data not multiple of Block Size");
  // The public message constants are the exact texts the calls throw, so callers can compare
  // against them.
  EXPECT_STREQ(CRijndael::sm_szErrorMsg1, "Object not Initialized");
  EXPECT_STREQ(CRijndael::sm_szErrorMsg2, "Data not multiple of Block Size");
}

TEST(Rijndael, FailedCallsChangeNothing) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  CRijndael r = Keyed(key, iv);
  // A copy taken before the failing calls serves as the reference state.
  CRijndael untouched = r;

  // A failing MakeKey keeps the old key and chain; a failing Encrypt keeps the output and chain.
  EXPECT_EQ(ThrownText([&] { r.MakeKey(C(Bytes(32, 9)), CRijndael::sm_chain0, 16, 20); }), "Incorrect block length");
  Bytes out(32, 0xEE);
  // 31 bytes is one short of two 16-byte blocks.
  EXPECT_EQ(ThrownText([&] { r.Encrypt(C(plain), W(out), 31, CRijndael::CBC); }), "Data not multiple of Block Size");
  // No partial output is written before the size check fails.
  EXPECT_EQ(out, Bytes(32, 0xEE));

  Bytes a(32), b(32);
  r.Encrypt(C(plain), W(a), 32, CRijndael::CBC);
  untouched.Encrypt(C(plain), W(b), 32, CRijndael::CBC);
  // Identical CBC output from r and the untouched copy shows that neither failed call changed r's
  // key or its chain.
  EXPECT_EQ(a, b);
}

// NIST SP 800-38A F.2.1 (CBC) and F.3.13 (CFB128), first two blocks.
TEST(Rijndael, CbcAndCfbVectorsAndChainAcrossCalls) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::string cbc = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
  const std::string cfb = "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b";

  // Each mode is run with a new object so the chain starts from the IV.
  for (int mode : {CRijndael::CBC, CRijndael::CFB}) {
    const std::string& expected = mode == CRijndael::CBC ? cbc : cfb;
    CRijndael r = Keyed(key, iv);
    Bytes whole(32);
    r.Encrypt(C(plain), W(whole), 32, mode);
    EXPECT_EQ(ToHex(whole), expected) << mode;

    // Two calls of one block each continue the chain; ResetChain starts the message again.
    r.ResetChain();
    Bytes split(32);
    r.Encrypt(C(plain), W(split), 16, mode);
    // The second call must continue from the chain left by the first, so two one-block calls equal
    // one two-block call.
    r.Encrypt(C(plain) + 16, W(split) + 16, 16, mode);
    EXPECT_EQ(split, whole);
    r.ResetChain();
    Bytes again(16);
    r.Encrypt(C(plain), W(again), 16, mode);
    // The first 32 hex characters are the first 16-byte block of the vector.
    EXPECT_EQ(ToHex(again), expected.substr(0, 32));

    // Decryption, also split, also in place.
    CRijndael d = Keyed(key, iv);
    Bytes back(32);
    d.Decrypt(C(whole), W(back), 16, mode);
    d.Decrypt(C(whole) + 16, W(back) + 16, 16, mode);
    EXPECT_EQ(back, plain);
    d.ResetChain();
    Bytes inPlace = whole;
    // The same buffer is passed as input and output, and the whole message must still decrypt
    // correctly.
    d.Decrypt(C(inPlace), W(inPlace), 32, mode);
    EXPECT_EQ(inPlace, plain);
  }
}

TEST(Rijndael, CfbDecryptionUsesTheBlockEncryption) {
  std::mt19937 rng(2);
  const Bytes key = crypto_test::RandomBytes(rng, 32);
  const Bytes chain = crypto_test::RandomBytes(rng, 32);
  const Bytes cipher = crypto_test::RandomBytes(rng, 48);
  // 48 bytes is three 16-byte blocks or two 24-byte blocks.
  for (int blockSize : {16, 24}) {
    CRijndael r = Keyed(key, chain, blockSize);
    Bytes out(48);
    r.Decrypt(C(cipher), W(out), 48, CRijndael::CFB);

    // out_i = E(c_{i-1}) ^ c_i with c_{-1} = chain, computed block by block with EncryptBlock.
    CRijndael e = Keyed(key, chain, blockSize);
    const std::size_t b = static_cast<std::size_t>(blockSize);
    // Only the first blockSize bytes of the 32-byte chain act as the initial feedback block.
    Bytes prev(chain.begin(), chain.begin() + static_cast<long>(b));
    for (std::size_t off = 0; off < 48; off += b) {
      Bytes ks(b);
      // The keystream block is the encryption of the previous ciphertext block; no block
      // decryption is involved.
      e.EncryptBlock(C(prev), W(ks));
      for (std::size_t i = 0; i < b; ++i) EXPECT_EQ(out[off + i], ks[i] ^ cipher[off + i]);
      // The feedback for the next block is the ciphertext block just used, not the output.
      prev.assign(cipher.begin() + static_cast<long>(off), cipher.begin() + static_cast<long>(off + b));
    }
  }
}

TEST(Rijndael, ModesWithWideBlocksRoundTrip) {
  std::mt19937 rng(3);
  for (int blockSize : {24, 32}) {
    const Bytes key = crypto_test::RandomBytes(rng, 24);
    const Bytes chain = crypto_test::RandomBytes(rng, 32);
    const Bytes plain = crypto_test::RandomBytes(rng, static_cast<std::size_t>(blockSize) * 3);
    // A new encryptor and decryptor for each mode keep both chains starting from the same value.
    for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
      CRijndael e = Keyed(key, chain, blockSize);
      CRijndael d = Keyed(key, chain, blockSize);
      Bytes c(plain.size()), p(plain.size());
      // Lengths are passed as unsigned, e.g. 72 bytes for three 24-byte blocks.
      e.Encrypt(C(plain), W(c), static_cast<unsigned>(plain.size()), mode);
      d.Decrypt(C(c), W(p), static_cast<unsigned>(c.size()), mode);
      EXPECT_EQ(p, plain) << blockSize << " mode " << mode;
    }
    // CBC with a wide block by hand: c0 = E(p0 ^ chain).
    CRijndael e = Keyed(key, chain, blockSize);
    Bytes x(plain.begin(), plain.begin() + blockSize), c0(static_cast<std::size_t>(blockSize)), ref(c0.size());
    // Only the first blockSize bytes of the chain are XORed into the first plaintext block.
    for (int i = 0; i < blockSize; ++i) x[static_cast<std::size_t>(i)] ^= chain[static_cast<std::size_t>(i)];
    e.EncryptBlock(C(x), W(ref));
    // A single-block CBC call must equal the block encryption of p0 XOR chain, which pins down how
    // wide blocks use the chain.
    e.Encrypt(C(plain), W(c0), static_cast<unsigned>(blockSize), CRijndael::CBC);
    EXPECT_EQ(c0, ref);
  }
}

TEST(Rijndael, UnknownModeBehavesAsEcb) {
  std::mt19937 rng(4);
  const Bytes key = crypto_test::RandomBytes(rng, 16);
  const Bytes plain = crypto_test::RandomBytes(rng, 64);
  CRijndael r = Keyed(key, crypto_test::RandomBytes(rng, 32));
  Bytes ecb(64), odd(64), back(64);
  r.Encrypt(C(plain), W(ecb), 64, CRijndael::ECB);
  // 7 is none of the named modes, yet the test expects exactly the ECB ciphertext.
  r.Encrypt(C(plain), W(odd), 64, 7);
  EXPECT_EQ(odd, ecb);
  // A negative mode value is also expected to decrypt as ECB.
  r.Decrypt(C(odd), W(back), 64, -1);
  EXPECT_EQ(back, plain);
}

TEST(Rijndael, CopiesCarryTheWholeState) {
  std::mt19937 rng(5);
  const Bytes key = crypto_test::RandomBytes(rng, 32);
  const Bytes plain = crypto_test::RandomBytes(rng, 64);
  CRijndael r = Keyed(key, crypto_test::RandomBytes(rng, 32));
  Bytes first(32);
  r.Encrypt(C(plain), W(first), 32, CRijndael::CBC);  // the chain has moved on

  // One copy comes from the copy constructor, and the other from assignment onto an uninitialised
  // object.
  CRijndael copy(r);
  CRijndael assigned;
  assigned = r;
  Bytes a(32), b(32), c(32);
  r.Encrypt(C(plain) + 32, W(a), 32, CRijndael::CBC);
  copy.Encrypt(C(plain) + 32, W(b), 32, CRijndael::CBC);
  // All three objects continue from the same advanced chain, so all three outputs must match.
  assigned.Encrypt(C(plain) + 32, W(c), 32, CRijndael::CBC);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // The initial chain is copied too.
  copy.ResetChain();
  Bytes again(32);
  copy.Encrypt(C(plain), W(again), 32, CRijndael::CBC);
  // After reset, the copy reproduces r's very first output, which shows the starting chain was
  // copied separately from the current one.
  EXPECT_EQ(again, first);
}

TEST(Rijndael, MakeKeyReKeysAndResetsTheChain) {
  std::mt19937 rng(6);
  const Bytes key1 = crypto_test::RandomBytes(rng, 16), key2 = crypto_test::RandomBytes(rng, 16);
  const Bytes chain = crypto_test::RandomBytes(rng, 32);
  const Bytes plain = crypto_test::RandomBytes(rng, 32);
  CRijndael r = Keyed(key1, chain);
  Bytes tmp(32);
  // This moves r's chain away from its starting value before the re-key.
  r.Encrypt(C(plain), W(tmp), 32, CRijndael::CBC);
  r.MakeKey(C(key2), C(chain), 16, 16);
  CRijndael fresh = Keyed(key2, chain);
  Bytes a(32), b(32);
  r.Encrypt(C(plain), W(a), 32, CRijndael::CBC);
  fresh.Encrypt(C(plain), W(b), 32, CRijndael::CBC);
  // Equality with a freshly keyed object shows that MakeKey discards the advanced chain and starts
  // again from the chain it is given.
  EXPECT_EQ(a, b);
  // The default chain is all zeros; a null chain counts as the default.
  CRijndael z1, z2;
  // Only the key is passed, so this depends on MakeKey's defaults for the chain, key length and
  // block size.
  z1.MakeKey(C(key1));
  z2.MakeKey(C(key1), nullptr);
  Bytes c1(16), c2(16), ecb(16);
  z1.Encrypt(C(plain), W(c1), 16, CRijndael::CBC);
  z2.Encrypt(C(plain), W(c2), 16, CRijndael::CBC);
  z1.EncryptBlock(C(plain), W(ecb));
  // With an all-zero chain, the first CBC block is E(p XOR 0) = E(p), which is plain ECB.
  EXPECT_EQ(c1, ecb);
  EXPECT_EQ(c2, ecb);
}

TEST(Rijndael, StaticTables) {
  const auto& s = textbook::SBox();
  for (int x = 0; x < 256; ++x) {
    ASSERT_EQ(CRijndael::sm_S[x], s[x]) << x;
    // sm_Si must invert sm_S at every one of the 256 points.
    ASSERT_EQ(CRijndael::sm_Si[s[x]], x);
    const std::uint8_t v = s[x];
    // Packs the forward MixColumns column (2·s, s, s, 3·s) with the first byte highest. For x = 0,
    // s = 0x63 gives 2·s = 0xC6 and 3·s = 0xC6 ^ 0x63 = 0xA5, so T1[0] = 0xC66363A5.
    const std::uint32_t t1 = (static_cast<std::uint32_t>(textbook::GfMul(v, 2)) << 24) | (static_cast<std::uint32_t>(v) << 16) |
                             (static_cast<std::uint32_t>(v) << 8) | textbook::GfMul(v, 3);
    ASSERT_EQ(CRijndael::sm_T1[x], t1);
    // T2 is T1 rotated right by 8 bits.
    ASSERT_EQ(CRijndael::sm_T2[x], (t1 >> 8) | (t1 << 24));
    const std::uint8_t u = static_cast<std::uint8_t>(x);
    // U1 applies the inverse MixColumns coefficients 0E, 09, 0D, 0B to x directly, with no S-box.
    const std::uint32_t u1 = (static_cast<std::uint32_t>(textbook::GfMul(u, 0x0E)) << 24) |
                             (static_cast<std::uint32_t>(textbook::GfMul(u, 0x09)) << 16) |
                             (static_cast<std::uint32_t>(textbook::GfMul(u, 0x0D)) << 8) | textbook::GfMul(u, 0x0B);
    ASSERT_EQ(CRijndael::sm_U1[x], u1);
    // T5 combines the inverse S-box with the U1 column, so T5[x] = U1[Si[x]].
    ASSERT_EQ(CRijndael::sm_T5[x], CRijndael::sm_U1[CRijndael::sm_Si[x]]);
  }
  EXPECT_EQ(CRijndael::sm_S[0x00], 0x63);
  EXPECT_EQ(CRijndael::sm_S[0x53], 0xED);
  // Each round constant is the previous one doubled in the field, so 0x80 wraps to 0x1B and then
  // 0x36.
  const unsigned char rcon[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36, 0x6C};
  for (std::size_t i = 0; i < sizeof(rcon); ++i) EXPECT_EQ(CRijndael::sm_rcon[i], rcon[i]);
  EXPECT_EQ(CRijndael::sm_alog[0], 1);
  EXPECT_EQ(CRijndael::sm_alog[1], 3);
  // sm_log inverts sm_alog over all 255 nonzero field elements.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(CRijndael::sm_log[CRijndael::sm_alog[i]], i);
  // The shifts table is indexed by block type (4, 6 or 8 columns), then row, then a pair (C, Nb −
  // C): for 8 columns, row 2 is (3, 5) because 3 + 5 = 8.
  const int shifts[3][4][2] = {{{0, 0}, {1, 3}, {2, 2}, {3, 1}}, {{0, 0}, {1, 5}, {2, 4}, {3, 3}}, {{0, 0}, {1, 7}, {3, 5}, {4, 4}}};
  EXPECT_EQ(std::memcmp(shifts, CRijndael::sm_shifts, sizeof(shifts)), 0);
  // The default chain constant must be all zeros.
  for (char c : CRijndael::sm_chain0) EXPECT_EQ(c, 0);
}
