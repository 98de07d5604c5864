// A scripted bridge for the device library's unit tests: it deciphers what the host sends with
// the XTS cipher directly (not through the library's payload functions) and answers reads with
// payloads a test sets.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "AES_XTS/CAES_XTS.h"
#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Scripted/ScriptedBackend.h"

namespace testsupport {

using Block = std::array<uint8_t, 512>;

inline void Encipher(Block& b, bool encrypt) {
  const auto& table = deploy::Get().commandKeyTable;
  const CAES_XTS cipher(table.data(), 512, true);
  auto* p = reinterpret_cast<char*>(b.data());
  if (encrypt) {
    cipher.Encrypt(p, p, 512);
  } else {
    cipher.Decrypt(p, p, 512);
  }
}

inline void Sign(Block& b) {
  const uint32_t s = deploy::Get().payloadSignature;
  for (int i = 0; i < 4; ++i) b[508 + i] = static_cast<uint8_t>(s >> (8 * i));
}

struct Received {
  std::vector<uint8_t> cdb;
  Block clear{};  // the payload as the host meant it (deciphered when it was enciphered)
};

class FakeBridge {
 public:
  // The key of a command: operation, sub-command, group.
  using Key = std::array<uint8_t, 3>;

  explicit FakeBridge(plat::scripted::ScriptedBackend& backend, const std::string& path = "bridge") {
    state = backend.AddDevice(path, [this](const plat::ScsiRequest& r) { return Answer(r); });
  }

  // The answer to a read: `clear` gets the signature (unless told not to) and is enciphered
  // when `encipher` says so.
  void SetAnswer(Key key, Block clear, bool encipher, bool sign = true) {
    if (sign) Sign(clear);
    if (encipher) Encipher(clear, true);
    answers[key] = clear;
  }
  // Writes of this key fail with CHECK CONDITION (a refusal).
  void Refuse(Key key) { refused[key] = true; }

  std::vector<Received> received;
  std::map<Key, Block> answers;
  std::map<Key, bool> refused;
  bool writesEnciphered = true;  // whether to decipher what the host writes
  std::shared_ptr<plat::scripted::ScriptedDeviceState> state;

 private:
  plat::ScsiReply Answer(const plat::ScsiRequest& r) {
    const Key key{r.cdb[0], r.cdb[1], r.cdb[2]};
    Received rec;
    rec.cdb.assign(r.cdb.begin(), r.cdb.begin() + r.cdbLength);
    if (r.direction == plat::kDataOut && r.dataLength == 512) {
      std::memcpy(rec.clear.data(), r.data, 512);
      if (writesEnciphered) Encipher(rec.clear, false);
    }
    received.push_back(rec);
    if (refused.count(key) != 0) return plat::scripted::CheckCondition(5, 0x24, 0);
    if (r.direction == plat::kDataIn) {
      auto it = answers.find(key);
      if (it == answers.end()) return plat::scripted::CheckCondition(5, 0x24, 0);
      std::memcpy(r.data, it->second.data(), std::min<uint32_t>(r.dataLength, 512));
    }
    return plat::scripted::Good();
  }
};

}  // namespace testsupport
