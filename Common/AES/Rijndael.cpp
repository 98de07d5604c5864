/*
 * Implements the Rijndael block cipher for 16-, 24- or 32-byte keys and blocks, with ECB, CBC and
 * CFB chaining. The S-box, its inverse, the round tables and the round constants are built at
 * compile time from GF(2^8) power and log tables, then published as static members that the shared
 * round routine reads. MakeKey must run first: it records the sizes and the initial chain, expands
 * the encryption and decryption schedules, and sets the flag that the block, mode and getter
 * methods check. Encrypt and Decrypt process whole blocks and carry the chain across calls until
 * ResetChain restores the initial one.
 */
#include "AES/Rijndael.h"

#include <cstring>
#include <stdexcept>

#include "RijndaelRounds.h"
#include "AES/SecureClear.h"

using rijndael_detail::InvMixColumn;
using rijndael_detail::LoadBE32;
using rijndael_detail::RotWord;
using rijndael_detail::SubWord;
using rijndael_detail::TableBlock;

namespace {

// ---- Table generation (compile time) -------------------------------------------------------

using Bytes256 = std::array<std::uint8_t, 256>;
using Words256 = std::array<std::uint32_t, 256>;

// Multiplies by x modulo 0x11B: shift left, and if the top bit was set, xor 0x1B into the low
// byte, e.g. 0x80 becomes 0x1B and 0x57 becomes 0xAE.
constexpr std::uint8_t XTime(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 1) ^ ((v & 0x80) ? 0x1B : 0x00));
}

// Powers of the generator 3.
constexpr Bytes256 MakeAlog() {
  Bytes256 alog{};
  std::uint8_t v = 1;
  for (int i = 0; i < 256; ++i) {
    alog[i] = v;
    // v ^ XTime(v) is v times 3, so alog runs 1, 3, 5, ... and, because 3 has order 255, alog[255]
    // is 1 again.
    v = static_cast<std::uint8_t>(v ^ XTime(v));
  }
  return alog;
}

constexpr Bytes256 kAlog = MakeAlog();

constexpr Bytes256 MakeLog() {
  Bytes256 log{};
  // Only 255 exponents are distinct, so log[0] stays 0; GfMul never reads it for a zero operand.
  for (int i = 0; i < 255; ++i) log[kAlog[i]] = static_cast<std::uint8_t>(i);
  return log;
}

constexpr Bytes256 kLog = MakeLog();

constexpr int GfMul(int a, int b) {
  a &= 0xFF;
  b &= 0xFF;
  // Adds exponents modulo 255, e.g. GfMul(3, 3) = alog[1 + 1] = 5; any zero factor gives 0.
  return (a != 0 && b != 0) ? kAlog[(kLog[a] + kLog[b]) % 255] : 0;
}

constexpr std::uint32_t GfMul4(int a, const std::uint8_t (&b)[4]) {
  return (static_cast<std::uint32_t>(GfMul(a, b[0])) << 24) |
         (static_cast<std::uint32_t>(GfMul(a, b[1])) << 16) |
         (static_cast<std::uint32_t>(GfMul(a, b[2])) << 8) | static_cast<std::uint32_t>(GfMul(a, b[3]));
}

// S-box: multiplicative inverse followed by the affine map of FIPS-197.
constexpr Bytes256 MakeS() {
  Bytes256 s{};
  for (int x = 0; x < 256; ++x) {
    // The inverse is 3 raised to (255 - log x); x = 1 gives alog[0] = 1, and 0 maps to 0.
    const int inv = x == 0 ? 0 : kAlog[(255 - kLog[x]) % 255];
    int b = inv;
    // Xors the inverse with its four left rotations by 1 to 4 bits, so x = 0 gives s[0] = 0 ^ 0x63
    // = 0x63.
    for (int r = 1; r <= 4; ++r) b ^= ((inv << r) | (inv >> (8 - r))) & 0xFF;
    s[x] = static_cast<std::uint8_t>(b ^ 0x63);
  }
  return s;
}

constexpr Bytes256 kS = MakeS();

constexpr Bytes256 MakeSi() {
  Bytes256 si{};
  // S is a permutation, so every entry of si is written exactly once.
  for (int x = 0; x < 256; ++x) si[kS[x]] = static_cast<std::uint8_t>(x);
  return si;
}

constexpr Bytes256 kSi = MakeSi();

// Columns of the MixColumns matrix and of its inverse, rotated for each input row.
constexpr std::uint8_t kG[4][4] = {{2, 1, 1, 3}, {3, 2, 1, 1}, {1, 3, 2, 1}, {1, 1, 3, 2}};
constexpr std::uint8_t kIG[4][4] = {
    {0x0E, 0x09, 0x0D, 0x0B}, {0x0B, 0x0E, 0x09, 0x0D}, {0x0D, 0x0B, 0x0E, 0x09}, {0x09, 0x0D, 0x0B, 0x0E}};

// Round table for row `row`: box[x] times the matrix column; box null means the identity.
constexpr Words256 MakeRoundTable(const Bytes256* box, const std::uint8_t (&column)[4]) {
  Words256 table{};
  // Packs the four products into a big-endian word, e.g. for sm_T1 and x = 0, S[0] = 0x63 gives
  // bytes 0xC6, 0x63, 0x63, 0xA5 (0x63 times 2, 1, 1, 3).
  for (int x = 0; x < 256; ++x) table[x] = GfMul4(box != nullptr ? (*box)[x] : x, column);
  return table;
}

constexpr std::array<std::uint8_t, 30> MakeRcon() {
  std::array<std::uint8_t, 30> rcon{};
  std::uint8_t r = 1;
  for (auto& v : rcon) {
    v = r;
    // Successive doublings in GF(2^8), wrapping to 0x1B after 0x80. The longest schedule, 16-byte
    // key with 32-byte block, needs (120 - 4) / 4 = 29 of the 30 entries.
    r = XTime(r);
  }
  return rcon;
}

const char kEmptyKey[] = "Empty key";
const char kBadKeyLength[] = "Incorrect key length";
const char kBadBlockLength[] = "Incorrect block length";
const char kNotInitialised[] = "Object not Initialized";
const char kNotMultiple[] = "Data not multiple of Block Size";


}  // namespace

// ---- Static members ----------------------------------------------------------------------------

const char CRijndael::sm_chain0[CRijndael::MAX_BLOCK_SIZE] = {};

const std::array<std::uint8_t, 256> CRijndael::sm_S = kS;
const std::array<std::uint8_t, 256> CRijndael::sm_Si = kSi;
const std::array<std::uint32_t, 256> CRijndael::sm_T1 = MakeRoundTable(&kS, kG[0]);
const std::array<std::uint32_t, 256> CRijndael::sm_T2 = MakeRoundTable(&kS, kG[1]);
const std::array<std::uint32_t, 256> CRijndael::sm_T3 = MakeRoundTable(&kS, kG[2]);
const std::array<std::uint32_t, 256> CRijndael::sm_T4 = MakeRoundTable(&kS, kG[3]);
const std::array<std::uint32_t, 256> CRijndael::sm_T5 = MakeRoundTable(&kSi, kIG[0]);
const std::array<std::uint32_t, 256> CRijndael::sm_T6 = MakeRoundTable(&kSi, kIG[1]);
const std::array<std::uint32_t, 256> CRijndael::sm_T7 = MakeRoundTable(&kSi, kIG[2]);
const std::array<std::uint32_t, 256> CRijndael::sm_T8 = MakeRoundTable(&kSi, kIG[3]);
const std::array<std::uint32_t, 256> CRijndael::sm_U1 = MakeRoundTable(nullptr, kIG[0]);
const std::array<std::uint32_t, 256> CRijndael::sm_U2 = MakeRoundTable(nullptr, kIG[1]);
const std::array<std::uint32_t, 256> CRijndael::sm_U3 = MakeRoundTable(nullptr, kIG[2]);
const std::array<std::uint32_t, 256> CRijndael::sm_U4 = MakeRoundTable(nullptr, kIG[3]);
const std::array<std::uint8_t, 30> CRijndael::sm_rcon = MakeRcon();
// One row per block of 4, 6 or 8 words; each pair holds a ShiftRows offset and the block's word
// count minus it, e.g. 3 and 8 - 3 = 5.
const int CRijndael::sm_shifts[3][4][2] = {
    {{0, 0}, {1, 3}, {2, 2}, {3, 1}},
    {{0, 0}, {1, 5}, {2, 4}, {3, 3}},
    {{0, 0}, {1, 7}, {3, 5}, {4, 4}},
};
const std::array<std::uint8_t, 256> CRijndael::sm_alog = kAlog;
const std::array<std::uint8_t, 256> CRijndael::sm_log = kLog;
const char* const CRijndael::sm_szErrorMsg1 = kNotInitialised;
const char* const CRijndael::sm_szErrorMsg2 = kNotMultiple;

// ---- Construction ------------------------------------------------------------------------------

CRijndael::CRijndael() = default;

CRijndael::~CRijndael() {
  // Wipes both schedules, both chains and the key scratch words before the storage is released.
  SecureClear(m_Ke, sizeof(m_Ke));
  SecureClear(m_Kd, sizeof(m_Kd));
  SecureClear(m_chain0, sizeof(m_chain0));
  SecureClear(m_chain, sizeof(m_chain));
  SecureClear(tk, sizeof(tk));
}

int CRijndael::Mul(int a, int b) { return GfMul(a, b); }

int CRijndael::Mul4(int a, const char b[4]) {
  std::uint32_t word = 0;
  // GfMul masks each operand with 0xFF, so a negative char is read as its unsigned byte.
  for (int i = 0; i < 4; ++i) word = (word << 8) | static_cast<std::uint32_t>(Mul(a, b[i]));
  return static_cast<int>(word);
}

void CRijndael::CheckInitialised() const {
  // Guards every method that reads the schedule, the chain or the sizes before MakeKey has
  // succeeded.
  if (!m_bKeyInit) throw std::runtime_error(sm_szErrorMsg1);
}

// ---- Key schedule ------------------------------------------------------------------------------

void CRijndael::MakeKey(const char* key, const char* chain, int keyLength, int blockSize) {
  if (key == nullptr) throw std::runtime_error(kEmptyKey);
  if (keyLength != 16 && keyLength != 24 && keyLength != 32) throw std::runtime_error(kBadKeyLength);
  if (blockSize != 16 && blockSize != 24 && blockSize != 32) throw std::runtime_error(kBadBlockLength);
  // No chain means an all-zero initial chain taken from sm_chain0.
  if (chain == nullptr) chain = sm_chain0;

  m_keylength = keyLength;
  m_blockSize = blockSize;
  // Only blockSize bytes are read from chain, so it must hold at least that many.
  std::memcpy(m_chain0, chain, static_cast<std::size_t>(blockSize));
  std::memcpy(m_chain, chain, static_cast<std::size_t>(blockSize));

  const int KC = keyLength / 4;
  const int BC = blockSize / 4;
  // Rounds are the larger word count plus 6: 10 for 16/16, 12 when the larger size is 24 bytes, 14
  // when it is 32.
  m_iROUNDS = (KC > BC ? KC : BC) + 6;
  const int ROUNDS = m_iROUNDS;

  // Clears only the rows and columns this key and block size use.
  for (int r = 0; r <= ROUNDS; ++r) {
    for (int j = 0; j < BC; ++j) {
      m_Ke[r][j] = 0;
      m_Kd[r][j] = 0;
    }
  }

  // Total words across all round keys, e.g. (10 + 1) * 4 = 44 for a 16-byte key and block.
  const int roundKeyCount = (ROUNDS + 1) * BC;
  for (int i = 0; i < KC; ++i) tk[i] = LoadBE32(reinterpret_cast<const unsigned char*>(key) + 4 * i);

  int t_ = 0;
  auto store = [&]() {
    // Word t_ goes into encryption round t_ / BC and into decryption round ROUNDS - t_ / BC, which
    // reverses the decryption schedule. The roundKeyCount bound truncates the last group, e.g. a
    // 24-byte key with 16-byte blocks needs 52 words, so the ninth group of six stores four.
    for (int j = 0; j < KC && t_ < roundKeyCount; ++j, ++t_) {
      m_Ke[t_ / BC][t_ % BC] = tk[j];
      m_Kd[ROUNDS - t_ / BC][t_ % BC] = tk[j];
    }
  };
  store();

  int rconIndex = 0;
  while (t_ < roundKeyCount) {
    // S-box on the rotated last word, plus the round constant.
    tk[0] ^= SubWord(RotWord(tk[KC - 1])) ^ (static_cast<std::uint32_t>(sm_rcon[rconIndex++]) << 24);
    if (KC != 8) {
      // Each later word xors in its newly updated predecessor, so the order of this loop matters.
      for (int i = 1; i < KC; ++i) tk[i] ^= tk[i - 1];
    } else {
      for (int i = 1; i < KC / 2; ++i) tk[i] ^= tk[i - 1];
      // Eight-word keys: an extra S-box step in the middle of each group.
      tk[KC / 2] ^= SubWord(tk[KC / 2 - 1]);
      for (int i = KC / 2 + 1; i < KC; ++i) tk[i] ^= tk[i - 1];
    }
    store();
  }

  // InvMixColumns on the inner decryption round keys.
  for (int r = 1; r < ROUNDS; ++r) {
    // Moving InvMixColumns into the inner decryption keys lets decryption use the same round
    // structure as encryption with the T5 to T8 tables. Rounds 0 and ROUNDS are left as they are
    // because the first and last steps apply no MixColumns.
    for (int j = 0; j < BC; ++j) m_Kd[r][j] = InvMixColumn(m_Kd[r][j]);
  }
  // tk is only scratch for the expansion; the expanded words live on in m_Ke and m_Kd.
  SecureClear(tk, sizeof(tk));
  m_bKeyInit = true;
}

// ---- Block transforms --------------------------------------------------------------------------

namespace {

const unsigned char* U(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* U(char* p) { return reinterpret_cast<unsigned char*>(p); }

}  // namespace

void CRijndael::DefEncryptBlock(const char* in, char* out) {
  // The four-word instance of the shared routine, used for the default block size.
  TableBlock<false, 4>(U(in), U(out), m_iROUNDS, [this](int r, int j) { return m_Ke[r][j]; });
}

void CRijndael::DefDecryptBlock(const char* in, char* out) {
  TableBlock<true, 4>(U(in), U(out), m_iROUNDS, [this](int r, int j) { return m_Kd[r][j]; });
}

namespace {

// The general path: blocks of 24 or 32 bytes.
template <bool Decrypt>
void WideBlock(const char* in, char* out, int blockSize, int rounds, const std::uint32_t (&K)[15][8]) {
  const auto key = [&K](int r, int j) { return K[r][j]; };
  // MakeKey admits only 24 or 32 here, so every other size takes the eight-word instance.
  if (blockSize == 24) {
    TableBlock<Decrypt, 6>(U(in), U(out), rounds, key);
  } else {
    TableBlock<Decrypt, 8>(U(in), U(out), rounds, key);
  }
}

}  // namespace

void CRijndael::EncryptBlock(const char* in, char* out) {
  CheckInitialised();
  if (m_blockSize == DEFAULT_BLOCK_SIZE) {
    DefEncryptBlock(in, out);
  } else {
    WideBlock<false>(in, out, m_blockSize, m_iROUNDS, m_Ke);
  }
}

void CRijndael::DecryptBlock(const char* in, char* out) {
  CheckInitialised();
  if (m_blockSize == DEFAULT_BLOCK_SIZE) {
    DefDecryptBlock(in, out);
  } else {
    WideBlock<true>(in, out, m_blockSize, m_iROUNDS, m_Kd);
  }
}

void CRijndael::Xor(char* buf, const char* in) {
  CheckInitialised();
  // Combines m_blockSize bytes; both buffers must hold a full block.
  for (int i = 0; i < m_blockSize; ++i) buf[i] = static_cast<char>(buf[i] ^ in[i]);
}

// ---- Modes -------------------------------------------------------------------------------------

void CRijndael::Encrypt(const char* in, char* out, unsigned int n, int mode) {
  CheckInitialised();
  const unsigned int b = static_cast<unsigned int>(m_blockSize);
  // Rejects empty or partial input before any block is written, e.g. 40 bytes with 16-byte blocks
  // throws.
  if (n == 0 || n % b != 0) throw std::runtime_error(sm_szErrorMsg2);
  for (unsigned int off = 0; off < n; off += b) {
    const char* pin = in + off;
    char* pout = out + off;
    switch (mode) {
      case CBC:  // chain ^= in; out = E(chain); chain = out
        // m_chain is both the xor target and the encryption input, so it holds plaintext xor
        // previous ciphertext.
        Xor(m_chain, pin);
        EncryptBlock(m_chain, pout);
        std::memcpy(m_chain, pout, b);
        break;
      case CFB:  // out = E(chain) ^ in; chain = out
      {
        // Reading pin before writing pout lets in and out share a buffer.
        char block[MAX_BLOCK_SIZE];
        EncryptBlock(m_chain, block);
        Xor(block, pin);
        std::memcpy(pout, block, b);
        std::memcpy(m_chain, block, b);
        break;
      }
      default:  // ECB
        // Blocks are independent, and the chain is left unchanged.
        EncryptBlock(pin, pout);
        break;
    }
  }
}

void CRijndael::Decrypt(const char* in, char* out, unsigned int n, int mode) {
  CheckInitialised();
  const unsigned int b = static_cast<unsigned int>(m_blockSize);
  if (n == 0 || n % b != 0) throw std::runtime_error(sm_szErrorMsg2);
  for (unsigned int off = 0; off < n; off += b) {
    const char* pin = in + off;
    char* pout = out + off;
    // The input block is kept aside first, so that out may be the same buffer as in.
    char input[MAX_BLOCK_SIZE];
    char block[MAX_BLOCK_SIZE];
    std::memcpy(input, pin, b);
    switch (mode) {
      case CBC:  // out = D(in) ^ chain; chain = in
        DecryptBlock(input, block);
        Xor(block, m_chain);
        break;
      case CFB:  // out = E(chain) ^ in; chain = in (the block encryption, never the decryption)
        EncryptBlock(m_chain, block);
        Xor(block, input);
        break;
      default:  // ECB
        DecryptBlock(input, block);
        break;
    }
    std::memcpy(pout, block, b);
    // Ciphertext, never plaintext, feeds the next block in both chained modes; input already holds
    // it, even when out overwrote in.
    if (mode == CBC || mode == CFB) std::memcpy(m_chain, input, b);
  }
}

void CRijndael::ResetChain() {
  CheckInitialised();
  // Restores the chain MakeKey stored, so a new message can reuse the key schedule.
  std::memcpy(m_chain, m_chain0, static_cast<std::size_t>(m_blockSize));
}

int CRijndael::GetKeyLength() {
  CheckInitialised();
  return m_keylength;
}

int CRijndael::GetBlockSize() {
  CheckInitialised();
  return m_blockSize;
}

int CRijndael::GetRounds() {
  CheckInitialised();
  return m_iROUNDS;
}
