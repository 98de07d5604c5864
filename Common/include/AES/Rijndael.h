// CRijndael: the Rijndael block cipher with keys and blocks of 16, 24 or 32 bytes, and whole-buffer
// encryption in ECB, CBC and CFB modes that keeps its chaining block from call to call.
//
// With a 16-byte block this is AES (FIPS-197); the 24- and 32-byte blocks follow Rijndael as
// submitted for AES. Bytes map to 32-bit words big-endian, as in FIPS-197.
//
// Errors are thrown as std::runtime_error whose what() is one of the fixed texts "Empty key",
// "Incorrect key length", "Incorrect block length", "Object not Initialized" and
// "Data not multiple of Block Size" (checked in that order, before anything is changed).
//
// An object is not safe for use from several threads at once; the static tables are read-only.
#pragma once

#include <array>
#include <cstdint>

#include "CommonApi.h"

class COMMON_API CRijndael {
 public:
  // Operation modes of Encrypt and Decrypt; any other value behaves as ECB.
  enum { ECB = 0, CBC = 1, CFB = 2 };

  enum { DEFAULT_BLOCK_SIZE = 16 };
  enum { MAX_BLOCK_SIZE = 32, MAX_ROUNDS = 14, MAX_KC = 8, MAX_BC = 8 };

  CRijndael();
  CRijndael(const CRijndael& other) = default;
  CRijndael& operator=(const CRijndael& other) = default;
  // Clears the round keys and chains.
  virtual ~CRijndael();

  // Expands `key` (keyLength bytes: 16, 24 or 32) for blocks of blockSize bytes (16, 24 or 32)
  // and sets both the initial and the current chain to blockSize bytes of `chain` (a null chain
  // counts as the all-zero default). May be called again at any time to re-key.
  void MakeKey(const char* key, const char* chain = sm_chain0, int keyLength = DEFAULT_BLOCK_SIZE,
               int blockSize = DEFAULT_BLOCK_SIZE);

  // One block of the object's block size.
  void EncryptBlock(const char* in, char* out);
  void DecryptBlock(const char* in, char* out);

  // n bytes, a multiple of the block size, in the given mode; `in` and `out` may be the same
  // buffer. The current chain carries over to the next call.
  void Encrypt(const char* in, char* out, unsigned int n, int mode = ECB);
  void Decrypt(const char* in, char* out, unsigned int n, int mode = ECB);

  // Current chain <- initial chain: the next call starts a new message.
  void ResetChain();

  int GetKeyLength();
  int GetBlockSize();
  int GetRounds();

  // The all-zero default chain (32 bytes).
  static const char sm_chain0[MAX_BLOCK_SIZE];

  // Constant tables of Rijndael, generated at compile time from the field GF(2^8).
  static const std::array<std::uint8_t, 256> sm_S;   // S-box
  static const std::array<std::uint8_t, 256> sm_Si;  // inverse S-box
  // Encryption round tables (SubBytes and MixColumns), big-endian words, one per input row.
  static const std::array<std::uint32_t, 256> sm_T1, sm_T2, sm_T3, sm_T4;
  // Decryption round tables (InvSubBytes and InvMixColumns).
  static const std::array<std::uint32_t, 256> sm_T5, sm_T6, sm_T7, sm_T8;
  // InvMixColumns tables for the decryption key schedule.
  static const std::array<std::uint32_t, 256> sm_U1, sm_U2, sm_U3, sm_U4;
  static const std::array<std::uint8_t, 30> sm_rcon;  // 0x01, 0x02, 0x04, ... 0x1B, 0x36, ...
  // ShiftRows offsets per block size (4, 6, 8 words) and row: {encryption, decryption}.
  static const int sm_shifts[3][4][2];
  static const std::array<std::uint8_t, 256> sm_alog;  // 3^i in GF(2^8)
  static const std::array<std::uint8_t, 256> sm_log;   // inverse of sm_alog (sm_log[0] unused)
  static const char* const sm_szErrorMsg1;              // "Object not Initialized"
  static const char* const sm_szErrorMsg2;              // "Data not multiple of Block Size"

 private:
  // 16-byte-block fast path (the general path serves 24- and 32-byte blocks).
  void DefEncryptBlock(const char* in, char* out);
  void DefDecryptBlock(const char* in, char* out);
  // buf ^= in over one block.
  void Xor(char* buf, const char* in);
  // GF(2^8) products through the log tables: 0 when either operand is 0.
  static int Mul(int a, int b);
  // The products of a with four bytes, packed into one big-endian word.
  static int Mul4(int a, const char b[4]);
  void CheckInitialised() const;

  bool m_bKeyInit = false;
  std::uint32_t m_Ke[MAX_ROUNDS + 1][MAX_BC] = {};  // encryption round keys
  std::uint32_t m_Kd[MAX_ROUNDS + 1][MAX_BC] = {};  // decryption round keys
  int m_keylength = 0;
  int m_blockSize = 0;
  int m_iROUNDS = 0;
  char m_chain0[MAX_BLOCK_SIZE] = {};  // chain given to MakeKey
  char m_chain[MAX_BLOCK_SIZE] = {};   // current chain
  std::uint32_t tk[MAX_KC] = {};  // key words (work buffer of MakeKey)
};
