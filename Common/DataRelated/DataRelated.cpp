/*
 * Byte-buffer helpers on CDataRelated: a 16-bit big-endian word sum, a 32-character hex string
 * built from rand output mixed with kMixTable, a SHA-256 digest from a local compression function,
 * an in-place XOR with kNegateMask, and a test for buffers filled with 0xFF. The functions share
 * no mutable state of their own, though RandomDekForTimes reseeds the process-wide rand generator.
 */
#include "DataRelated/DataRelated.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "AES/SecureClear.h"

// Nothing-up-my-sleeve values: the first fraction bytes of pi (as in Blowfish's P-array).
const unsigned char CDataRelated::kMixTable[33] = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44, 0xA4,
    0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89, 0x45,
};
const unsigned char CDataRelated::kNegateMask = 0xA5;

// Adds the buffer as big-endian 16-bit words, wrapping modulo 65536, and an odd final byte counts
// as a high byte: {0x01, 0x02, 0x03} gives 0x0102 + 0x0300 = 0x0402. Null data or a length of zero
// or less gives 0.
int CDataRelated::CaculateChecksum(unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return 0;
  std::uint16_t sum = 0;
  int i = 0;
  for (; i + 1 < length; i += 2) sum = static_cast<std::uint16_t>(sum + ((data[i] << 8) | data[i + 1]));
  if (i < length) sum = static_cast<std::uint16_t>(sum + (data[i] << 8));
  return sum;
}

// Writes 32 hex characters with no terminator, so out must hold at least 32 bytes; they come from
// bytes 0 to 15 of the 60 generated.
void CDataRelated::RandomDekForTimes(unsigned char* out) {
  if (out == nullptr) return;
  constexpr int kBytes = 60;
  unsigned char bytes[kBytes];

  std::srand(static_cast<unsigned>(std::time(nullptr)) & 0xFFFFu);
  // A zero from rand is skipped rather than stored, so this pass loops until it holds 60 nonzero
  // bytes.
  for (int i = 0; i < kBytes;) {
    const auto b = static_cast<unsigned char>(std::rand() & 0xFF);
    if (b != 0) bytes[i++] = b;
  }
  // Reseeding restarts the rand sequence, so unless the time has moved on, the index draws below
  // repeat the first pass's draws.
  std::srand(static_cast<unsigned>(std::time(nullptr)) & 0xFFFFu);
  for (int i = 0; i < kBytes; ++i) {
    const auto low = static_cast<std::int8_t>(std::rand() & 0xFF);
    // The byte is read as signed before widening, so 0xFF becomes 4294967295, and 4294967295 % 33
    // = 3, while 0x40 gives 64 % 33 = 31; the index always stays within the 33 entries.
    const auto index = static_cast<std::uint32_t>(static_cast<std::int32_t>(low)) % 33u;
    bytes[i] = static_cast<unsigned char>(bytes[i] ^ kMixTable[index]);
  }

  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    // Each byte is written low nibble first, so 0x3C becomes 'C' then '3'.
    out[2 * i] = static_cast<unsigned char>(kHex[bytes[i] & 0x0F]);
    out[2 * i + 1] = static_cast<unsigned char>(kHex[bytes[i] >> 4]);
  }
  SecureClear(bytes, sizeof(bytes));
}

namespace {

constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, since n = 0 would shift by 32; the callers here use 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compresses one 64-byte block into h: it expands the 16 big-endian words to 64, runs 64 rounds,
// then adds the results back into h, which carries the chain between calls.
void Sha256Block(std::uint32_t h[8], const unsigned char* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = (static_cast<std::uint32_t>(p[4 * i]) << 24) | (static_cast<std::uint32_t>(p[4 * i + 1]) << 16) |
           (static_cast<std::uint32_t>(p[4 * i + 2]) << 8) | static_cast<std::uint32_t>(p[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
  SecureClear(w, sizeof(w));
}

}  // namespace

// Hashes whole 64-byte blocks in place and the tail through the padded buffer, writing 32 bytes. A
// length of zero or less hashes the empty message, and data may then be null.
void CDataRelated::AesHashMap(unsigned char* data, int length, unsigned char* digest) {
  if (digest == nullptr || (data == nullptr && length > 0)) return;
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

  std::size_t done = 0;
  for (; n - done >= 64; done += 64) Sha256Block(h, data + done);

  // Padding: a 1 bit, zeros, and the 64-bit big-endian bit length, in one or two final blocks.
  unsigned char last[128] = {};
  const std::size_t rest = n - done;
  if (rest != 0) std::memcpy(last, data + done, rest);
  last[rest] = 0x80;
  // The 0x80 byte and the 8-byte length fit in one block only when rest is at most 55; rest = 56
  // needs a second block.
  const std::size_t total = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  // For n = 100, bits = 800 = 0x320, so last[63] = 0x20 and last[62] = 0x03.
  for (int i = 0; i < 8; ++i) last[total - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  Sha256Block(h, last);
  if (total == 128) Sha256Block(h, last + 64);

  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<unsigned char>(h[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(h[i]);
  }
  SecureClear(last, sizeof(last));
  SecureClear(h, sizeof(h));
}

// XOR is its own inverse, so a second call over the same bytes restores them.
void CDataRelated::NegateData(unsigned char* data, unsigned long length) {
  if (data == nullptr) return;
  for (unsigned long i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(data[i] ^ kNegateMask);
}

// A length of 0 counts as full even when data is null; null data with a nonzero length returns 0.
int CDataRelated::CheckIsDataFullFf(unsigned char* data, unsigned long length) {
  if (length == 0) return 1;
  if (data == nullptr) return 0;
  for (unsigned long i = 0; i < length; ++i) {
    if (data[i] != 0xFF) return 0;
  }
  return 1;
}
