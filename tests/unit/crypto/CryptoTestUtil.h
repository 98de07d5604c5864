// Helpers of the cipher tests: hex texts, reproducible random bytes, and the XTS code paths.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "AES_XTS/xts.h"

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

// Two hex digits become one byte. The i + 1 < size bound drops an odd final digit, so "abc" gives
// {0xab}.
inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Lower-case, high nibble first, two characters per byte: {0x5A, 0x0F} gives "5a0f".
inline std::string ToHex(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Keeps the low 8 bits of each mt19937 draw. The standard fixes that engine's sequence, so a seed
// gives the same bytes on every platform.
inline Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  return b;
}

// The XTS code paths this CPU can run, the portable one first.
inline std::vector<xts_impl> SupportedImpls() {
  // Each of the four known paths is kept only if xts_impl_supported accepts it. Used as test
  // parameters, this means a path the CPU lacks produces no test instance instead of a failure.
  std::vector<xts_impl> impls;
  for (xts_impl i : {XTS_IMPL_PORTABLE, XTS_IMPL_AESNI, XTS_IMPL_VAES256, XTS_IMPL_VAES512}) {
    if (xts_impl_supported(i)) impls.push_back(i);
  }
  return impls;
}

// Selects a code path for the scope of a test and restores the automatic choice afterwards.
class ImplScope {
 public:
  // xts_select_impl returns 0 on success; a refused selection leaves ok() false, so the caller can
  // stop the test.
  explicit ImplScope(xts_impl impl) { ok_ = xts_select_impl(impl) == 0; }
  // Restores XTS_IMPL_AUTO even when the constructor's selection failed, so later tests run with
  // automatic selection.
  ~ImplScope() { xts_select_impl(XTS_IMPL_AUTO); }
  // Copying is disabled so that the restore runs once for each selection.
  ImplScope(const ImplScope&) = delete;
  ImplScope& operator=(const ImplScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// IEEE Std 1619-2007 XTS-AES test vectors (annex B).
struct XtsVector {
  const char* name;
  const char* key;  // K1 || K2
  // Data unit number, used as the tweak.
  std::uint64_t unit;
  const char* plain;  // nullptr: the 512-byte pattern 00 01 ... FF 00 01 ... FF
  // Expected ciphertext in hex, the same length as the plaintext.
  const char* cipher;
};

// The narrowing cast stores i mod 256, giving the run 0x00 to 0xFF twice.
inline Bytes Pattern512() {
  Bytes b(512);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

// Built once, on the first call, as a function-local static. Each key joins two hex halves by
// literal concatenation: 64 digits select XTS-AES-128 and 128 digits select XTS-AES-256. Vectors
// 15 to 18 have plaintexts of 17 to 20 bytes, a partial final block, so they exercise ciphertext
// stealing.
inline const std::vector<XtsVector>& IeeeVectors() {
  static const std::vector<XtsVector> v = {
      {"vector 1", "00000000000000000000000000000000" "00000000000000000000000000000000", 0,
       "0000000000000000000000000000000000000000000000000000000000000000",
       "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
      {"vector 2", "11111111111111111111111111111111" "22222222222222222222222222222222", 0x3333333333ULL,
       "4444444444444444444444444444444444444444444444444444444444444444",
       "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
      {"vector 3", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0" "22222222222222222222222222222222", 0x3333333333ULL,
       "4444444444444444444444444444444444444444444444444444444444444444",
       "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
      {"vector 4", "27182818284590452353602874713526" "31415926535897932384626433832795", 0, nullptr,
       "27a7479befa1d476489f308cd4cfa6e2a96e4bbe3208ff25287dd3819616e89c"
       "c78cf7f5e543445f8333d8fa7f56000005279fa5d8b5e4ad40e736ddb4d35412"
       "328063fd2aab53e5ea1e0a9f332500a5df9487d07a5c92cc512c8866c7e860ce"
       "93fdf166a24912b422976146ae20ce846bb7dc9ba94a767aaef20c0d61ad0265"
       "5ea92dc4c4e41a8952c651d33174be51a10c421110e6d81588ede82103a252d8"
       "a750e8768defffed9122810aaeb99f9172af82b604dc4b8e51bcb08235a6f434"
       "1332e4ca60482a4ba1a03b3e65008fc5da76b70bf1690db4eae29c5f1badd03c"
       "5ccf2a55d705ddcd86d449511ceb7ec30bf12b1fa35b913f9f747a8afd1b130e"
       "94bff94effd01a91735ca1726acd0b197c4e5b03393697e126826fb6bbde8ecc"
       "1e08298516e2c9ed03ff3c1b7860f6de76d4cecd94c8119855ef5297ca67e9f3"
       "e7ff72b1e99785ca0a7e7720c5b36dc6d72cac9574c8cbbc2f801e23e56fd344"
       "b07f22154beba0f08ce8891e643ed995c94d9a69c9f1b5f499027a78572aeebd"
       "74d20cc39881c213ee770b1010e4bea718846977ae119f7a023ab58cca0ad752"
       "afe656bb3c17256a9f6e9bf19fdd5a38fc82bbe872c5539edb609ef4f79c203e"
       "bb140f2e583cb2ad15b4aa5b655016a8449277dbd477ef2c8d6c017db738b18d"
       "eb4a427d1923ce3ff262735779a418f20a282df920147beabe421ee5319d0568"},
      {"vector 10",
       "2718281828459045235360287471352662497757247093699959574966967627"
       "3141592653589793238462643383279502884197169399375105820974944592",
       0xFF, nullptr,
       "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"
       "5d31e276f8fe4a8d66b317f9ac683f44680a86ac35adfc3345befecb4bb188fd"
       "5776926c49a3095eb108fd1098baec70aaa66999a72a82f27d848b21d4a741b0"
       "c5cd4d5fff9dac89aeba122961d03a757123e9870f8acf1000020887891429ca"
       "2a3e7a7d7df7b10355165c8b9a6d0a7de8b062c4500dc4cd120c0f7418dae3d0"
       "b5781c34803fa75421c790dfe1de1834f280d7667b327f6c8cd7557e12ac3a0f"
       "93ec05c52e0493ef31a12d3d9260f79a289d6a379bc70c50841473d1a8cc81ec"
       "583e9645e07b8d9670655ba5bbcfecc6dc3966380ad8fecb17b6ba02469a020a"
       "84e18e8f84252070c13e9f1f289be54fbc481457778f616015e1327a02b140f1"
       "505eb309326d68378f8374595c849d84f4c333ec4423885143cb47bd71c5edae"
       "9be69a2ffeceb1bec9de244fbe15992b11b77c040f12bd8f6a975a44a0f90c29"
       "a9abc3d4d893927284c58754cce294529f8614dcd2aba991925fedc4ae74ffac"
       "6e333b93eb4aff0479da9a410e4450e0dd7ae4c6e2910900575da401fc07059f"
       "645e8b7e9bfdef33943054ff84011493c27b3429eaedb4ed5376441a77ed4385"
       "1ad77f16f541dfd269d50d6a5f14fb0aab1cbb4c1550be97f7ab4066193c4caa"
       "773dad38014bd2092fa755c824bb5e54c4f36ffda9fcea70b9c6e693e148c151"},
      {"vector 15", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0" "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", 0x123456789aULL,
       "000102030405060708090a0b0c0d0e0f10", "6c1625db4671522d3d7599601de7ca09ed"},
      {"vector 16", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0" "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", 0x123456789aULL,
       "000102030405060708090a0b0c0d0e0f1011", "d069444b7a7e0cab09e24447d24deb1fedbf"},
      {"vector 17", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0" "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", 0x123456789aULL,
       "000102030405060708090a0b0c0d0e0f101112", "e5df1351c0544ba1350b3363cd8ef4beedbf9d"},
      {"vector 18", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0" "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", 0x123456789aULL,
       "000102030405060708090a0b0c0d0e0f10111213", "9d84c813f719aa2c7be3f66171c7c5c2edbf9dac"},
  };
  return v;
}

}  // namespace crypto_test
