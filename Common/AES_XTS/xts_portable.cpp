// The portable AES path of the XTS layer: the round tables of CRijndael on big-endian words.
// Used where the CPU has no AES instructions; results are identical to the AES-NI path.
#include <cstring>

#include "AES/Rijndael.h"
#include "AES/SecureClear.h"
#include "mode_hdr.h"
#include "xts_kernels.h"

namespace xts_detail {
namespace {

using R = CRijndael;

inline std::uint32_t LoadBE32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBE32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline std::uint32_t SubWord(std::uint32_t w) {
  return (static_cast<std::uint32_t>(R::sm_S[w >> 24]) << 24) |
         (static_cast<std::uint32_t>(R::sm_S[(w >> 16) & 0xFF]) << 16) |
         (static_cast<std::uint32_t>(R::sm_S[(w >> 8) & 0xFF]) << 8) | R::sm_S[w & 0xFF];
}

// FIPS-197 key expansion into the byte layout of aes_key_schedule.
void EncryptKey(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks) {
  const unsigned nk = keyBytes / 4;
  const unsigned rounds = nk + 6;
  const unsigned total = 4 * (rounds + 1);
  std::uint32_t w[60];
  for (unsigned i = 0; i < nk; ++i) w[i] = LoadBE32(key + 4 * i);
  for (unsigned i = nk; i < total; ++i) {
    std::uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (static_cast<std::uint32_t>(R::sm_rcon[i / nk - 1]) << 24);
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  for (unsigned i = 0; i < total; ++i) StoreBE32(ks->rk + 4 * i, w[i]);
  ks->rounds = rounds;
  SecureClear(w, sizeof(w));
}

// Equivalent inverse cipher schedule: reversed rounds, InvMixColumns on the inner round keys.
void DecryptKey(const unsigned char* key, unsigned keyBytes, aes_key_schedule* ks) {
  aes_key_schedule enc;
  EncryptKey(key, keyBytes, &enc);
  const unsigned rounds = enc.rounds;
  for (unsigned r = 0; r <= rounds; ++r) {
    const unsigned char* src = enc.rk + 16 * (rounds - r);
    unsigned char* dst = ks->rk + 16 * r;
    for (unsigned j = 0; j < 4; ++j) {
      std::uint32_t v = LoadBE32(src + 4 * j);
      if (r != 0 && r != rounds) {
        v = R::sm_U1[v >> 24] ^ R::sm_U2[(v >> 16) & 0xFF] ^ R::sm_U3[(v >> 8) & 0xFF] ^ R::sm_U4[v & 0xFF];
      }
      StoreBE32(dst + 4 * j, v);
    }
  }
  ks->rounds = rounds;
  SecureClear(&enc, sizeof(enc));
}

inline std::uint32_t LastEnc(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (static_cast<std::uint32_t>(R::sm_S[a >> 24]) << 24) |
         (static_cast<std::uint32_t>(R::sm_S[(b >> 16) & 0xFF]) << 16) |
         (static_cast<std::uint32_t>(R::sm_S[(c >> 8) & 0xFF]) << 8) | R::sm_S[d & 0xFF];
}

inline std::uint32_t LastDec(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (static_cast<std::uint32_t>(R::sm_Si[a >> 24]) << 24) |
         (static_cast<std::uint32_t>(R::sm_Si[(b >> 16) & 0xFF]) << 16) |
         (static_cast<std::uint32_t>(R::sm_Si[(c >> 8) & 0xFF]) << 8) | R::sm_Si[d & 0xFF];
}

void EncryptBlock(const aes_key_schedule* ks, const unsigned char* in, unsigned char* out) {
  const unsigned char* rk = ks->rk;
  std::uint32_t s0 = LoadBE32(in) ^ LoadBE32(rk);
  std::uint32_t s1 = LoadBE32(in + 4) ^ LoadBE32(rk + 4);
  std::uint32_t s2 = LoadBE32(in + 8) ^ LoadBE32(rk + 8);
  std::uint32_t s3 = LoadBE32(in + 12) ^ LoadBE32(rk + 12);
  for (unsigned r = 1; r < ks->rounds; ++r) {
    rk += 16;
    const std::uint32_t t0 = R::sm_T1[s0 >> 24] ^ R::sm_T2[(s1 >> 16) & 0xFF] ^ R::sm_T3[(s2 >> 8) & 0xFF] ^
                             R::sm_T4[s3 & 0xFF] ^ LoadBE32(rk);
    const std::uint32_t t1 = R::sm_T1[s1 >> 24] ^ R::sm_T2[(s2 >> 16) & 0xFF] ^ R::sm_T3[(s3 >> 8) & 0xFF] ^
                             R::sm_T4[s0 & 0xFF] ^ LoadBE32(rk + 4);
    const std::uint32_t t2 = R::sm_T1[s2 >> 24] ^ R::sm_T2[(s3 >> 16) & 0xFF] ^ R::sm_T3[(s0 >> 8) & 0xFF] ^
                             R::sm_T4[s1 & 0xFF] ^ LoadBE32(rk + 8);
    const std::uint32_t t3 = R::sm_T1[s3 >> 24] ^ R::sm_T2[(s0 >> 16) & 0xFF] ^ R::sm_T3[(s1 >> 8) & 0xFF] ^
                             R::sm_T4[s2 & 0xFF] ^ LoadBE32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  StoreBE32(out, LastEnc(s0, s1, s2, s3) ^ LoadBE32(rk));
  StoreBE32(out + 4, LastEnc(s1, s2, s3, s0) ^ LoadBE32(rk + 4));
  StoreBE32(out + 8, LastEnc(s2, s3, s0, s1) ^ LoadBE32(rk + 8));
  StoreBE32(out + 12, LastEnc(s3, s0, s1, s2) ^ LoadBE32(rk + 12));
}

void DecryptBlock(const aes_key_schedule* ks, const unsigned char* in, unsigned char* out) {
  const unsigned char* rk = ks->rk;
  std::uint32_t s0 = LoadBE32(in) ^ LoadBE32(rk);
  std::uint32_t s1 = LoadBE32(in + 4) ^ LoadBE32(rk + 4);
  std::uint32_t s2 = LoadBE32(in + 8) ^ LoadBE32(rk + 8);
  std::uint32_t s3 = LoadBE32(in + 12) ^ LoadBE32(rk + 12);
  for (unsigned r = 1; r < ks->rounds; ++r) {
    rk += 16;
    const std::uint32_t t0 = R::sm_T5[s0 >> 24] ^ R::sm_T6[(s3 >> 16) & 0xFF] ^ R::sm_T7[(s2 >> 8) & 0xFF] ^
                             R::sm_T8[s1 & 0xFF] ^ LoadBE32(rk);
    const std::uint32_t t1 = R::sm_T5[s1 >> 24] ^ R::sm_T6[(s0 >> 16) & 0xFF] ^ R::sm_T7[(s3 >> 8) & 0xFF] ^
                             R::sm_T8[s2 & 0xFF] ^ LoadBE32(rk + 4);
    const std::uint32_t t2 = R::sm_T5[s2 >> 24] ^ R::sm_T6[(s1 >> 16) & 0xFF] ^ R::sm_T7[(s0 >> 8) & 0xFF] ^
                             R::sm_T8[s3 & 0xFF] ^ LoadBE32(rk + 8);
    const std::uint32_t t3 = R::sm_T5[s3 >> 24] ^ R::sm_T6[(s2 >> 16) & 0xFF] ^ R::sm_T7[(s1 >> 8) & 0xFF] ^
                             R::sm_T8[s0 & 0xFF] ^ LoadBE32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  StoreBE32(out, LastDec(s0, s3, s2, s1) ^ LoadBE32(rk));
  StoreBE32(out + 4, LastDec(s1, s0, s3, s2) ^ LoadBE32(rk + 4));
  StoreBE32(out + 8, LastDec(s2, s1, s0, s3) ^ LoadBE32(rk + 8));
  StoreBE32(out + 12, LastDec(s3, s2, s1, s0) ^ LoadBE32(rk + 12));
}

template <void (*Block)(const aes_key_schedule*, const unsigned char*, unsigned char*)>
void XtsBlocks(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n) {
  for (; n != 0; --n, buf += 16) {
    XorBlock(buf, buf, tweak);
    Block(ks, buf, buf);
    XorBlock(buf, buf, tweak);
    MulX(tweak);
  }
}

}  // namespace

const Kernels kPortableKernels = {
    XTS_IMPL_PORTABLE, EncryptKey, DecryptKey, EncryptBlock, XtsBlocks<EncryptBlock>, XtsBlocks<DecryptBlock>,
};

}  // namespace xts_detail
