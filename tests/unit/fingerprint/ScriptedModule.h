// A scripted disk for the fingerprint protocol's unit tests: it deciphers what the host writes with
// the XTS cipher directly (not through the library), answers the readiness probe with a chosen bit,
// and hands out transparent-read blocks a test queues (the no-answer marker when none is queued).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AES_XTS/CAES_XTS.h"
#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "FP_Qiv_APP_API.h"
#include "FpInternal.h"
#include "Log/MyLog.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"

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
  std::copy(head.begin(), head.end(), f.begin());
  std::copy(body.begin(), body.end(), f.begin() + 6);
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

class ScriptedModule {
 public:
  explicit ScriptedModule(plat::scripted::ScriptedBackend& backend) {
    backend.AddDevice("disk", [this](const plat::ScsiRequest& r) { return Answer(r); });
    backend.AddDrive('E', plat::kDriveCdRom, "disk");
  }
  // Queues one transparent-read block (zero-filled to 512 bytes).
  void Queue(const Bytes& block) {
    Bytes b(512, 0);
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(block.size(), 512)),
              b.begin());
    reads.push_back(b);
  }
  void QueueMarker(int times) {
    for (int i = 0; i < times; ++i) Queue({0x00, 0xD0, 0x00, 0x01});
  }
  std::vector<Seen> Writes() const {
    std::vector<Seen> w;
    for (const auto& s : seen)
      if (s.IsTransparentWrite()) w.push_back(s);
    return w;
  }
  size_t Count(bool (Seen::*is)() const) const {
    size_t n = 0;
    for (const auto& s : seen) n += (s.*is)() ? 1 : 0;
    return n;
  }

  std::vector<Seen> seen;
  std::deque<Bytes> reads;
  bool ready = true;                    // the probe's answer
  std::set<std::array<uint8_t, 3>> refused;  // operation, sub-command, group answered with CHECK CONDITION

 private:
  plat::ScsiReply Answer(const plat::ScsiRequest& r) {
    Seen s;
    std::copy(r.cdb.begin(), r.cdb.begin() + r.cdbLength, s.cdb.begin());
    s.direction = r.direction;
    s.length = r.dataLength;
    if (r.direction == plat::kDataOut) {
      s.clear.assign(static_cast<uint8_t*>(r.data), static_cast<uint8_t*>(r.data) + r.dataLength);
      Xts(s.clear, false);
    }
    seen.push_back(s);
    if (refused.count({r.cdb[0], r.cdb[1], r.cdb[2]}) != 0) return plat::scripted::CheckCondition(5, 0x24, 0);
    if (s.IsProbe()) {
      Bytes p(512, 0);
      p[0] = ready ? 0x08 : 0xF7;  // only bit 3 tells
      Xts(p, true);
      std::memcpy(r.data, p.data(), 512);
    } else if (s.IsTransparentRead()) {
      Bytes b{0x00, 0xD0, 0x00, 0x01};
      b.resize(512, 0);
      if (!reads.empty()) {
        b = reads.front();
        reads.pop_front();
      }
      std::memcpy(r.data, b.data(), 512);
    }
    return plat::scripted::Good();
  }
};

// The library initialised with a log, a scripted disk as E:, the channel open, and the pauses
// recorded instead of waited out.
class FpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    module = std::make_unique<ScriptedModule>(*backend);
    InitArdenoUsbAppW_ArdenoAPI((dir / "fp.log").wstring().c_str(), 1, 1);
    SetEncryMode(0);
    previous = fpqiv::SetSleeper([this](unsigned ms) { pauses.push_back(ms); });
    FPModuleState = 1;
  }
  void TearDown() override {
    fpqiv::SetSleeper(previous);
    FPModuleState = 0;
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    SetEncryMode(0);
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }
  std::string Log() const {
    std::ifstream in(dir / "fp.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A record pre-filled with a pattern, to see what a reader wrote.
  static ResponsePacket Stained() {
    ResponsePacket p;
    std::memset(&p, 0xEE, sizeof p);
    return p;
  }
  static const uint8_t* Raw(const ResponsePacket& p) { return reinterpret_cast<const uint8_t*>(&p); }

  testsupport::TempDir dir;
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
  std::unique_ptr<ScriptedModule> module;
  std::vector<unsigned> pauses;
  fpqiv::Sleeper previous;
  const char E = 'E';
};

}  // namespace fptest
