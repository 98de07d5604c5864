// The portable AES path of the XTS layer: the round tables of CRijndael on big-endian words.
// Used where the CPU has no AES instructions; results are identical to the AES-NI path.
#include <cstring>

#include "AES/Rijndael.h"
#include "AES/RijndaelRounds.h"
#include "AES/SecureClear.h"
#include "mode_hdr.h"
#include "xts_kernels.h"

namespace xts_detail {
namespace {

using rijndael_detail::InvMixColumn;
using rijndael_detail::LoadBE32;
using rijndael_detail::RotWord;
using rijndael_detail::StoreBE32;
using rijndael_detail::SubWord;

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
      temp = SubWord(RotWord(temp)) ^ (static_cast<std::uint32_t>(CRijndael::sm_rcon[i / nk - 1]) << 24);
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
      const std::uint32_t v = LoadBE32(src + 4 * j);
      StoreBE32(dst + 4 * j, r != 0 && r != rounds ? InvMixColumn(v) : v);
    }
  }
  ks->rounds = rounds;
  SecureClear(&enc, sizeof(enc));
}

template <bool Decrypt>
void Block(const aes_key_schedule* ks, const unsigned char* in, unsigned char* out) {
  const unsigned char* rk = ks->rk;
  rijndael_detail::TableBlock<Decrypt, 4>(in, out, static_cast<int>(ks->rounds),
                                          [rk](int r, int j) { return LoadBE32(rk + 16 * r + 4 * j); });
}

template <bool Decrypt>
void XtsBlocks(const aes_key_schedule* ks, unsigned char* tweak, unsigned char* buf, std::size_t n) {
  for (; n != 0; --n, buf += 16) {
    XorBlock(buf, buf, tweak);
    Block<Decrypt>(ks, buf, buf);
    XorBlock(buf, buf, tweak);
    MulX(tweak);
  }
}

}  // namespace

const Kernels kPortableKernels = {
    XTS_IMPL_PORTABLE, EncryptKey, DecryptKey, Block<false>, XtsBlocks<false>, XtsBlocks<true>,
};

}  // namespace xts_detail
