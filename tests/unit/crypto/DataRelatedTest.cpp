// CDataRelated: checksum, SHA-256 (FIPS 180-4 examples), mask, all-0xFF test, key text.
#include "DataRelated/DataRelated.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

#include "CryptoTestUtil.h"

using crypto_test::Bytes;
using crypto_test::ToHex;

namespace {

// AesHashMap takes a non-const pointer and an int length, hence the casts; the 32-byte digest is
// returned as lower-case hex.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[32] = {};
  CDataRelated::AesHashMap(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<int>(text.size()),
                           digest);
  return ToHex(digest, 32);
}

}  // namespace

// The expected values fit big-endian 16-bit words summed and cut to 16 bits, with an odd last byte
// taken as a high byte. {01,02,03} gives 0x0102 + 0x0300 = 0x0402, and {FF,FF,00,02} gives
// 0x10001, kept as 0x0001. A zero length, a negative length or a null pointer gives 0.
TEST(DataRelated, Checksum) {
  unsigned char a[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(CDataRelated::CaculateChecksum(a, 3), 0x0402);
  unsigned char b[] = {0xFF, 0xFF, 0x00, 0x02};
  EXPECT_EQ(CDataRelated::CaculateChecksum(b, 4), 0x0001);
  EXPECT_EQ(CDataRelated::CaculateChecksum(a, 0), 0);
  EXPECT_EQ(CDataRelated::CaculateChecksum(a, -3), 0);
  EXPECT_EQ(CDataRelated::CaculateChecksum(nullptr, 3), 0);
  unsigned char c[] = {0x12};
  EXPECT_EQ(CDataRelated::CaculateChecksum(c, 1), 0x1200);
  // Many words wrap around at 16 bits with no end-around carry.
  Bytes ff(1000, 0xFF);
  // 500 × 0xFFFF = 0x1F3FE0C, which is cut to 0xFE0C.
  EXPECT_EQ(CDataRelated::CaculateChecksum(ff.data(), 1000), (500 * 0xFFFF) & 0xFFFF);
}

TEST(DataRelated, Sha256Fips180Examples) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Null arguments do nothing.
  unsigned char digest[32] = {};
  CDataRelated::AesHashMap(nullptr, 5, digest);
  EXPECT_EQ(Bytes(digest, digest + 32), Bytes(32, 0));
  // A null digest pointer must return without writing anything.
  CDataRelated::AesHashMap(digest, 5, nullptr);
}

// Each byte is XORed with kNegateMask, so applying the function twice restores the input; the
// fixed seed keeps the 77 bytes the same on every run. A null pointer with a nonzero length must
// return quietly.
TEST(DataRelated, NegateData) {
  std::mt19937 rng(20);
  const Bytes data = crypto_test::RandomBytes(rng, 77);
  Bytes work = data;
  CDataRelated::NegateData(work.data(), work.size());
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(work[i], data[i] ^ CDataRelated::kNegateMask);
  EXPECT_NE(work, data);
  CDataRelated::NegateData(work.data(), work.size());
  EXPECT_EQ(work, data);
  CDataRelated::NegateData(nullptr, 10);
}

// Returns 1 when every byte in the range is 0xFF, which includes an empty range even with a null
// pointer, and 0 otherwise. A null pointer with a nonzero length gives 0.
TEST(DataRelated, CheckIsDataFullFf) {
  unsigned char d[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(CDataRelated::CheckIsDataFullFf(d, 5), 0);
  EXPECT_EQ(CDataRelated::CheckIsDataFullFf(d, 4), 1);
  EXPECT_EQ(CDataRelated::CheckIsDataFullFf(d, 0), 1);
  EXPECT_EQ(CDataRelated::CheckIsDataFullFf(nullptr, 0), 1);
  EXPECT_EQ(CDataRelated::CheckIsDataFullFf(nullptr, 3), 0);
}

// The key text is fixed by the current second: recompute it from the C library's generator with
// the documented steps, and check that two calls in the same second agree.
TEST(DataRelated, RandomDekForTimes) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::time_t before = std::time(nullptr);
    unsigned char first[33] = {}, second[33] = {};
    first[32] = second[32] = 0x77;
    CDataRelated::RandomDekForTimes(first);
    CDataRelated::RandomDekForTimes(second);

    // The seed is the low 16 bits of the current time, taken before the two calls.
    const unsigned seed = static_cast<unsigned>(before) & 0xFFFFu;
    unsigned char bytes[60];
    std::srand(seed);
    // The first pass draws 60 bytes and skips draws whose low byte is zero.
    for (int i = 0; i < 60;) {
      const int v = std::rand() & 0xFF;
      if (v != 0) bytes[i++] = static_cast<unsigned char>(v);
    }
    std::srand(seed);
    for (unsigned char& b : bytes) {
      // The low byte is read as signed before the unsigned mod 33. For example, 0xF0 becomes −16,
      // then 4294967280, and mod 33 gives index 21; 0x10 gives 16.
      const std::int32_t low = static_cast<std::int8_t>(std::rand() & 0xFF);
      b = static_cast<unsigned char>(b ^ CDataRelated::kMixTable[static_cast<std::uint32_t>(low) % 33u]);
    }
    std::string expected;
    const char* digits = "0123456789ABCDEF";
    // Only the first 16 bytes are used, each as upper-case hex with the low nibble first: 0x3C
    // gives "C3", for 32 characters in all.
    for (int i = 0; i < 16; ++i) {
      expected += digits[bytes[i] & 15];
      expected += digits[bytes[i] >> 4];
    }
    if (std::time(nullptr) != before) continue;  // the second changed under us: try again

    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 32), expected);
    EXPECT_EQ(Bytes(first, first + 32), Bytes(second, second + 32));
    EXPECT_EQ(first[32], 0x77) << "no terminator is written";
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(std::isxdigit(first[i]) && !std::islower(first[i]));
    return;
  }
  FAIL() << "the clock changed second on every attempt";
}
