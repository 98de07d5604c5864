// The host's side of the wire for the emulator tests: command blocks and payloads built by hand,
// the payload cipher done with OpenSSL (an oracle independent of the emulator's own cipher code),
// and one emulated disk installed as this process's platform backend.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Deploy/Deployment.h"
#include "InProcBackend.h"
#include "Platform.h"
#include "TempDir.h"

namespace hostside {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 16>;

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A buffer-layout block: operation, sub-command, group; byte 8 = 1, byte 14 = the tag.
inline Block BufferBlock(uint8_t op, uint8_t sub, uint8_t group) {
  Block b{};
  b[0] = op;
  b[1] = sub;
  b[2] = group;
  b[8] = 1;
  b[14] = 0x4F;
  return b;
}

// XTS-AES-256 over the whole buffer as data unit 255, with OpenSSL.
inline void Xts(const uint8_t key[64], Bytes& data, bool encrypt) {
  uint8_t iv[16] = {255};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_TRUE(ctx != nullptr);
  ASSERT_EQ(1, EVP_CipherInit_ex(ctx, EVP_aes_256_xts(), nullptr, key, iv, encrypt ? 1 : 0));
  int n = 0;
  Bytes out(data.size());
  ASSERT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())));
  EVP_CIPHER_CTX_free(ctx);
  data = out;
}

// The XTS key derived from the command key table.
inline std::array<uint8_t, 64> TableXtsKey() {
  const auto& t = deploy::Get().commandKeyTable;
  std::array<uint8_t, 64> k{};
  for (size_t r = 0; r < 32; ++r) {
    k[2 * r] = static_cast<uint8_t>(~t[16 * r + (2 * r) % 16]);
    k[2 * r + 1] = static_cast<uint8_t>(~t[16 * r + (2 * r + 1) % 16]);
  }
  return k;
}

// AES-256-ECB with the legacy key of a 512-byte payload.
inline void LegacyEcb(Bytes& data, bool encrypt) {
  const auto& s = deploy::Get();
  uint8_t key[32];
  for (size_t t = 0; t < 16; ++t) {
    key[2 * t] = s.commandKeyTable[16 * t + (2 * t + 2) % 16] ^ s.legacyMask;
    key[2 * t + 1] = s.commandKeyTable[16 * t + (2 * t + 3) % 16] ^ s.legacyMask;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  Bytes out(data.size());
  ASSERT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())));
  EVP_CIPHER_CTX_free(ctx);
  data = out;
}

inline bool g_legacy = false;  // the disk under test runs the legacy cipher

inline void Encrypt(Bytes& data) {
  if (g_legacy) return LegacyEcb(data, true);
  const auto key = TableXtsKey();
  Xts(key.data(), data, true);
}
inline void Decrypt(Bytes& data) {
  if (g_legacy) return LegacyEcb(data, false);
  const auto key = TableXtsKey();
  Xts(key.data(), data, false);
}

// A 512-byte host payload: random filler, `fields` at 0, the signature at 508.
inline Bytes Payload(const Bytes& fields, size_t clearArea = 0) {
  static std::mt19937 random(1234);
  Bytes p(512);
  for (auto& b : p) b = static_cast<uint8_t>(random());
  std::fill(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::max(clearArea, fields.size())), 0);
  std::copy(fields.begin(), fields.end(), p.begin());
  PutLe32(p.data() + 508, deploy::Get().payloadSignature);
  return p;
}

// A zero-padded text field.
inline Bytes Field(const std::string& text, size_t width = 32) {
  Bytes f(width, 0);
  std::memcpy(f.data(), text.data(), std::min(width, text.size()));
  return f;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Fingerprint-module packets. CRC-16/XMODEM, written here once more as the test's own oracle.
inline uint16_t Crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// A request; one without parameters carries a single zero byte in their place (9 bytes in all).
inline Bytes Packet(uint8_t cmd, uint16_t lengthWord, Bytes params) {
  if (params.empty()) params.push_back(0);
  const size_t n = 6 + params.size();
  Bytes p(n + 2, 0);
  p[0] = 0x55;
  p[1] = 0xAA;
  p[3] = cmd;
  p[4] = static_cast<uint8_t>(lengthWord >> 8);
  p[5] = static_cast<uint8_t>(lengthWord);
  std::copy(params.begin(), params.end(), p.begin() + 6);
  const uint16_t crc = Crc16(p.data(), n);
  p[n] = static_cast<uint8_t>(crc >> 8);
  p[n + 1] = static_cast<uint8_t>(crc);
  return p;
}

// The PIN parameters of Verify_Pin and Change_Pin: length, then a 17-byte field.
inline Bytes PinParams(const std::string& pin) {
  Bytes p(18, 0);
  p[0] = static_cast<uint8_t>(pin.size());
  std::memcpy(p.data() + 1, pin.data(), std::min<size_t>(pin.size(), 17));
  return p;
}

struct Reply {
  plat::ScsiReply reply;
  Bytes data;
  bool Good() const { return reply.completed && reply.scsiStatus == 0; }
  bool Check() const { return reply.completed && reply.scsiStatus == 2; }
  // key/asc/ascq as one number, 0x052400.
  uint32_t Sense() const { return (reply.sense[2] & 0x0Fu) << 16 | reply.sense[12] << 8 | reply.sense[13]; }
  bool HasSignature() const {
    return data.size() == 512 && Le32(data.data() + 508) == deploy::Get().payloadSignature;
  }
};

inline Reply Send(plat::Device& device, const uint8_t* cdb, uint8_t cdbLength, uint8_t direction,
                  Bytes data = {}, uint32_t inLength = 0) {
  plat::ScsiRequest r;
  std::memcpy(r.cdb.data(), cdb, cdbLength);
  r.cdbLength = cdbLength;
  r.direction = direction;
  Reply out;
  if (direction == plat::kDataIn) data.assign(inLength, 0);
  r.dataLength = static_cast<uint32_t>(data.size());
  r.data = data.empty() ? nullptr : data.data();
  out.reply = device.ScsiPassThrough(r);
  out.data = std::move(data);
  return out;
}

inline Reply In(plat::Device& d, const Block& b, uint32_t length = 512) {
  return Send(d, b.data(), 16, plat::kDataIn, {}, length);
}
// Reads and deciphers a 512-byte answer.
inline Reply InDec(plat::Device& d, const Block& b) {
  Reply r = In(d, b);
  if (r.Good()) Decrypt(r.data);
  return r;
}
inline Reply Out(plat::Device& d, const Block& b, Bytes payload) {
  return Send(d, b.data(), 16, plat::kDataOut, std::move(payload));
}
// Enciphers a payload and sends it.
inline Reply OutEnc(plat::Device& d, const Block& b, Bytes payload) {
  Encrypt(payload);
  return Out(d, b, std::move(payload));
}

// Collects arrival and removal events.
class EventLog {
 public:
  explicit EventLog(plat::Backend& backend)
      : subscription_(backend.Subscribe([this](const plat::DeviceEvent& e) {
          std::lock_guard<std::mutex> lock(mutex_);
          events_.push_back(e);
        })) {}
  std::vector<plat::DeviceEvent> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto e = std::move(events_);
    events_.clear();
    return e;
  }

 private:
  std::mutex mutex_;
  std::vector<plat::DeviceEvent> events_;
  std::unique_ptr<plat::Subscription> subscription_;
};

// One factory-new disk, plugged, as the process's platform backend.
class EmulatorTest : public ::testing::Test {
 protected:
  // Options of the disk under test; tests may change them before SetUp through a subclass.
  virtual emu::DiskState Fresh() {
    emu::DiskState s = emu::FactoryState(1);
    s.reenumerateMs = 30;
    return s;
  }
  void SetUp() override {
    emu::HostOptions options;
    options.disk.now = [this] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch()) +
             std::chrono::milliseconds(skewMs_.load());
    };
    options.disk.module.touchInterval = std::chrono::milliseconds(5);
    options.disk.module.verifyDelay = std::chrono::milliseconds(0);
    options.disk.module.formatDelay = std::chrono::milliseconds(0);
    options.disk.module.rebootTime = std::chrono::milliseconds(20);
    options.disk.module.enrollSamples = 3;
    const emu::DiskState fresh = Fresh();
    g_legacy = fresh.firmwareVersion <= 0x0608;
    host_ = emu::InstallInProcess(dir_ / "disk1", options, &fresh);
    disk_ = host_->DiskByNumber(1);
  }
  void TearDown() override { plat::Install(nullptr); }

  plat::Backend& Backend() { return plat::Current(); }
  // The letter of the first presented unit of `kind`; 0 when none.
  char LetterOf(uint8_t kind) {
    for (const auto& u : host_->Units()) {
      if (u.kind == kind) return u.letter;
    }
    return 0;
  }
  std::unique_ptr<plat::Device> OpenUnit(uint8_t kind) {
    uint32_t error = 0;
    const char letter = LetterOf(kind);
    EXPECT_NE(letter, 0) << "no unit of kind " << int(kind);
    return Backend().Open(plat::VolumePath(letter), {}, error);
  }
  // Hands out a challenge; returns it in the order the answer carried it.
  std::array<uint8_t, 32> ReadChallenge(plat::Device& d) {
    Reply r = In(d, BufferBlock(0x3C, 0x06, 0x01));
    EXPECT_TRUE(r.Good());
    std::array<uint8_t, 32> c{};
    std::memcpy(c.data(), r.data.data() + 2, 32);
    return c;
  }
  Reply Login(plat::Device& d, const std::string& password, const std::string& user = "admin") {
    return OutEnc(d, BufferBlock(0x3B, 0x02, 0x03), Payload(Concat({Field(user), Field(password)}), 64));
  }
  Reply SwitchUnits(plat::Device& d, uint8_t selector, uint8_t action,
                    const std::array<uint8_t, 32>* challenge = nullptr) {
    Bytes fields{selector, action};
    Bytes p = Payload(fields);
    if (challenge) std::memcpy(p.data() + 2, challenge->data(), 32);
    return OutEnc(d, BufferBlock(0x3B, 0x09, 0x03), p);
  }

  // Moves the disk's clock forward.
  void Advance(std::chrono::milliseconds ms) { skewMs_ += ms.count(); }

  testsupport::TempDir dir_;
  std::atomic<int64_t> skewMs_{0};
  std::shared_ptr<emu::Host> host_;
  std::shared_ptr<emu::Disk> disk_;
};

}  // namespace hostside
