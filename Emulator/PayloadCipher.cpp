/*
 * Enciphers and deciphers transparent payloads in place, in one of two modes chosen by firmware
 * version. In the legacy mode, table-keyed data uses Rijndael in ECB mode. Its key is built afresh
 * for each call from the deployment's command key table and depends on the data length. In the
 * other mode, AES-XTS is keyed either with the whole command key table or with a 32-byte challenge
 * key. Each public call returns false without touching the data when its length does not fit the
 * chosen cipher.
 */
#include "PayloadCipher.h"

#include <exception>
#include <vector>

#include "AES/Rijndael.h"
#include "AES_XTS/CAES_XTS.h"
#include "Deploy/Deployment.h"

namespace emu {
namespace {

// The legacy key: aDataLen / 32 rows of the table, two masked bytes from each.
std::vector<char> LegacyKey(size_t dataLength) {
  const deploy::Settings& s = deploy::Get();
  // For a 512-byte payload this gives 16 rows and a 32-byte key. Row t contributes columns
  // (2t+2)%16 and (2t+3)%16. For example, row 0 gives columns 2 and 3, and row 7 wraps to columns
  // 0 and 1.
  const size_t rows = dataLength / 32;
  std::vector<char> key(rows * 2);
  for (size_t t = 0; t < rows; ++t) {
    key[2 * t] = static_cast<char>(s.commandKeyTable[16 * t + (2 * t + 2) % 16] ^ s.legacyMask);
    key[2 * t + 1] = static_cast<char>(s.commandKeyTable[16 * t + (2 * t + 3) % 16] ^ s.legacyMask);
  }
  return key;
}

bool Legacy(std::span<uint8_t> data, bool encrypt) {
  // ECB works in 16-byte blocks, so empty or ragged lengths are refused before any key is built.
  if (data.empty() || data.size() % 16 != 0) return false;
  std::vector<char> key = LegacyKey(data.size());
  try {
    CRijndael aes;
    aes.MakeKey(key.data(), CRijndael::sm_chain0, static_cast<int>(key.size()), 16);
    auto* p = reinterpret_cast<char*>(data.data());
    if (encrypt) {
      aes.Encrypt(p, p, static_cast<unsigned>(data.size()), CRijndael::ECB);
    } else {
      aes.Decrypt(p, p, static_cast<unsigned>(data.size()), CRijndael::ECB);
    }
  } catch (const std::exception&) {
    // The derived key is zeroed on both the failure and success paths before returning.
    std::fill(key.begin(), key.end(), 0);
    return false;
  }
  std::fill(key.begin(), key.end(), 0);
  return true;
}

bool Xts(const CAES_XTS& cipher, std::span<uint8_t> data, bool encrypt) {
  // A length outside the XTS limits is refused with the data left unchanged.
  if (data.size() < CAES_XTS::kMinLength || data.size() > CAES_XTS::kMaxLength) return false;
  auto* p = reinterpret_cast<char*>(data.data());
  const auto n = static_cast<unsigned>(data.size());
  if (encrypt) {
    cipher.Encrypt(p, p, n);
  } else {
    cipher.Decrypt(p, p, n);
  }
  return true;
}

bool TableKeyed(PayloadMode mode, std::span<uint8_t> data, bool encrypt) {
  if (mode == PayloadMode::kLegacyEcb) return Legacy(data, encrypt);
  const auto& table = deploy::Get().commandKeyTable;
  const CAES_XTS cipher(table.data(), static_cast<int>(table.size()), true);
  return Xts(cipher, data, encrypt);
}

bool ChallengeKeyed(PayloadMode mode, const std::array<uint8_t, 32>& key, std::span<uint8_t> data,
                    bool encrypt) {
  // In legacy mode, challenge-keyed data passes through unchanged and the call still reports
  // success.
  if (mode == PayloadMode::kLegacyEcb) return true;  // the legacy handshake travels in clear
  const CAES_XTS cipher(key.data(), static_cast<int>(key.size()), false);
  return Xts(cipher, data, encrypt);
}

}  // namespace

PayloadMode ModeForFirmware(uint16_t firmwareVersion) {
  // 0x0608 and below select ECB; 0x0609 and above select XTS.
  return firmwareVersion <= 0x0608 ? PayloadMode::kLegacyEcb : PayloadMode::kXts;
}

bool EncipherPayload(PayloadMode mode, std::span<uint8_t> data) { return TableKeyed(mode, data, true); }
bool DecipherPayload(PayloadMode mode, std::span<uint8_t> data) { return TableKeyed(mode, data, false); }

bool DecipherWithChallenge(PayloadMode mode, const std::array<uint8_t, 32>& key, std::span<uint8_t> data) {
  return ChallengeKeyed(mode, key, data, false);
}

bool EncipherWithChallenge(PayloadMode mode, const std::array<uint8_t, 32>& key, std::span<uint8_t> data) {
  return ChallengeKeyed(mode, key, data, true);
}

}  // namespace emu
