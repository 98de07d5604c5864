// CDataRelated: small data helpers of the common library: a 16-bit checksum, a time-seeded key
// text, SHA-256, a one-byte mask and an all-0xFF test.
#pragma once

#include <cstdint>

#include "CommonApi.h"

class COMMON_API CDataRelated {
 public:
  // The one-byte mask of NegateData.
  static const unsigned char kNegateMask;
  // The 33-byte mixing table of RandomDekForTimes.
  static const unsigned char kMixTable[33];

  // Sum of the data read as big-endian 16-bit words (an odd last byte is the high byte of a word
  // whose low byte is 0), with 16-bit wrap-around. 0 when length <= 0 or data is null.
  static int CaculateChecksum(unsigned char* data, int length);

  // Writes 32 upper-case hexadecimal characters (no terminator) into out: 16 bytes, each low
  // nibble first. The bytes come from the C library's rand() seeded with the low 16 bits of the
  // current time in seconds, so calls within the same second give the same text. This is NOT a
  // source of key material; nothing in the suite uses it for keys. A null out does nothing.
  static void RandomDekForTimes(unsigned char* out);

  // The 32-byte SHA-256 digest (FIPS 180-4) of length bytes of data. Null digest, or null data
  // with a positive length, does nothing; a length <= 0 digests the empty message.
  static void AesHashMap(unsigned char* data, int length, unsigned char* digest);

  // XORs each of the length bytes with kNegateMask, in place; a null data does nothing.
  static void NegateData(unsigned char* data, unsigned long length);

  // 1 if all length bytes are 0xFF (also for length 0), else 0 (and 0 for null data with a
  // positive length).
  static int CheckIsDataFullFf(unsigned char* data, unsigned long length);
};
