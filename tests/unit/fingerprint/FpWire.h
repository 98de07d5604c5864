// The tests' own view of the wire: the payload cipher done with the XTS class directly (not through
// the library), an independent CRC, frames built byte by byte, and a record of one command.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "AES_XTS/CAES_XTS.h"
#include "Deploy/Deployment.h"

namespace fptest {

using Bytes = std::vector<uint8_t>;

inline void Xts(Bytes& data, bool encrypt) {
  const CAES_XTS cipher(deploy::Get().commandKeyTable.data(), 512, true);
  auto* p = reinterpret_cast<char*>(data.data());
  if (encrypt) {
    cipher.Encrypt(p, p, data.size());
  } else {
    cipher.Decrypt(p, p, data.size());
  }
}

// CRC-16/XMODEM written out once more, bit by bit from the polynomial, as the tests' own oracle.
inline uint16_t Crc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 15) & 1) != ((p[i] >> bit) & 1);
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  }
  return crc;
}

// A frame of `length` bytes: the six header bytes, the body from offset 6, zeros, the CRC.
inline Bytes Framed(const Bytes& head, const Bytes& body, size_t length) {
  Bytes f(length, 0);
  for (size_t i = 0; i < head.size(); ++i) f[i] = head[i];
  for (size_t i = 0; i < body.size(); ++i) f[6 + i] = body[i];
  const uint16_t crc = Crc(f.data(), length - 2);
  f[length - 2] = static_cast<uint8_t>(crc >> 8);
  f[length - 1] = static_cast<uint8_t>(crc);
  return f;
}

// An answer: sync, command echo, verdict 0, status, data.
inline Bytes Answer(uint8_t code, uint8_t status, size_t length, const Bytes& data = {}) {
  return Framed({0x55, 0xAA, 0x00, code, 0x00, status}, data, length);
}

// A request as the module expects it: sync, command, length word, parameters.
inline Bytes Request(uint8_t code, uint16_t lengthWord, size_t length, const Bytes& params = {}) {
  return Framed({0x55, 0xAA, 0x00, code, static_cast<uint8_t>(lengthWord >> 8), static_cast<uint8_t>(lengthWord)},
                params, length);
}

struct Seen {
  std::array<uint8_t, 16> cdb{};
  uint8_t direction = 0;
  uint32_t length = 0;
  Bytes clear;  // what the host wrote, deciphered
  bool IsTransparentWrite() const { return cdb[0] == 0x3B && cdb[1] == 0x02 && cdb[2] == 0x05; }
  bool IsTransparentRead() const { return cdb[0] == 0x3C && cdb[1] == 0x01 && cdb[2] == 0x05; }
  bool IsProbe() const { return cdb[0] == 0x3C && cdb[1] == 0x06 && cdb[2] == 0x05; }
  bool IsSwitch() const { return cdb[0] == 0x3B && cdb[1] == 0x03 && cdb[2] == 0x05; }
  // The request packet inside a transparent write.
  Bytes Packet() const {
    const size_t n = static_cast<size_t>(clear[0]) << 8 | clear[1];
    if (clear.size() < 4 + n) {
      ADD_FAILURE() << "a packet of " << n << " bytes in a transfer of " << clear.size();
      return {};
    }
    return Bytes(clear.begin() + 4, clear.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  }
  unsigned AnnouncedAnswer() const { return static_cast<unsigned>(clear[2]) << 8 | clear[3]; }
};

}  // namespace fptest
