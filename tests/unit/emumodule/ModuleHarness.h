// A module on a hand-driven clock, and hand-built request packets for it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FingerprintModule.h"

namespace emutest {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Appends the CRC of `body`, high byte first.
inline Bytes WithCrc(Bytes body) {
  const uint16_t crc = emu::Crc16Xmodem(body.data(), body.size());
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  return body;
}

// A request packet: sync, command word, length word, parameters, CRC. A command without
// parameters still carries one zero byte before its CRC (9 bytes in all).
// `lengthWord` true puts the packet's total length into bytes 4-5, false leaves them zero.
inline Bytes Packet(uint8_t code, const Bytes& params = {}, bool lengthWord = true) {
  Bytes p{0x55, 0xAA, 0x00, code, 0x00, 0x00};
  p.insert(p.end(), params.begin(), params.end());
  if (params.empty()) p.push_back(0x00);
  const size_t total = p.size() + 2;
  if (lengthWord) {
    p[4] = static_cast<uint8_t>(total >> 8);
    p[5] = static_cast<uint8_t>(total & 0xFF);
  }
  return WithCrc(std::move(p));
}

// PIN request parameters: length at 6, the PIN in a 17-byte zero-padded field.
inline Bytes PinParams(const std::string& pin) {
  Bytes params(1 + emu::kPinFieldBytes, 0);
  params[0] = static_cast<uint8_t>(pin.size());
  for (size_t i = 0; i < pin.size() && i < emu::kPinFieldBytes; ++i) params[1 + i] = static_cast<uint8_t>(pin[i]);
  return params;
}

inline Bytes RenameParams(uint8_t slot, const std::string& name) {
  Bytes params(3 + emu::kSlotNameBytes + 2, 0);
  params[0] = slot;
  params[1] = 0x01;
  params[2] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size() && i < emu::kSlotNameBytes; ++i) params[3 + i] = static_cast<uint8_t>(name[i]);
  return params;
}

// The transparent-write block as the host's fingerprint layer fills it: request length, announced
// answer length, the packet, zeros up to 512/1 024/1 536 bytes.
inline Bytes WriteBlock(const Bytes& packet, uint16_t answerLength) {
  const size_t size = packet.size() + 4 <= 512 ? 512 : packet.size() + 4 <= 1024 ? 1024 : 1536;
  Bytes block(size, 0);
  block[0] = static_cast<uint8_t>(packet.size() >> 8);
  block[1] = static_cast<uint8_t>(packet.size() & 0xFF);
  block[2] = static_cast<uint8_t>(answerLength >> 8);
  block[3] = static_cast<uint8_t>(answerLength & 0xFF);
  std::copy(packet.begin(), packet.end(), block.begin() + 4);
  return block;
}

inline bool IsNoAnswer(const emu::TransparentBlock& b) {
  return b[0] == 0x00 && b[1] == 0xD0 && b[2] == 0x00 && b[3] == 0x01;
}

// True when the first `length` bytes of `b` carry a matching CRC in their last two bytes.
inline bool CrcMatches(const emu::TransparentBlock& b, size_t length) {
  const uint16_t crc = emu::Crc16Xmodem(b.data(), length - 2);
  return b[length - 2] == (crc >> 8) && b[length - 1] == (crc & 0xFF);
}

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() { Make({}); }

  // Rebuilds the module with these options on the test's clock and a counting random source.
  void Make(emu::FingerprintModuleOptions options) {
    options.now = [this] { return now; };
    options.random = [this](uint8_t* out, size_t n) {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(++randomCounter);
    };
    if (options.factoryPin.empty()) options.factoryPin = "318274";
    module = std::make_unique<emu::FingerprintModule>(std::move(options));
    module->OnConnect();
  }

  void Advance(milliseconds by) { now += by; }

  void Send(const Bytes& packet, uint16_t answerLength) {
    const Bytes block = WriteBlock(packet, answerLength);
    module->OnTransparentWrite(block.data(), block.size());
  }

  emu::TransparentBlock Read() { return module->OnTransparentRead(); }

  // Sends a request and returns the answer of the first read, checking its length and CRC.
  emu::TransparentBlock Exchange(const Bytes& packet, uint16_t answerLength) {
    Send(packet, answerLength);
    const emu::TransparentBlock answer = Read();
    EXPECT_FALSE(IsNoAnswer(answer)) << "no answer to command " << int(packet[3]);
    EXPECT_TRUE(CrcMatches(answer, answerLength)) << "answer CRC, command " << int(packet[3]);
    EXPECT_EQ(answer[3], packet[3]);
    return answer;
  }

  // Status byte of a command answered in `answerLength` bytes.
  uint8_t Status(uint8_t code, const Bytes& params, uint16_t answerLength) {
    return Exchange(Packet(code, params), answerLength)[5];
  }

  uint8_t VerifyPin(const std::string& pin) { return Status(emu::fpcmd::kVerifyPin, PinParams(pin), 9); }

  // Enrols one finger into the next free slot, returning the slot.
  uint8_t EnrollOne() {
    Send(Packet(emu::fpcmd::kEnroll, {}, false), 10);
    for (int step = 0; step < 100; ++step) {
      Advance(milliseconds(600));
      for (emu::TransparentBlock b = Read(); !IsNoAnswer(b); b = Read()) {
        if (b[5] == emu::kStatusOk) return b[6];
        if (b[5] != emu::kStatusProgress && b[5] != emu::kStatusFailed) return 0;
      }
    }
    return 0;
  }

  milliseconds now{1'000'000};
  unsigned randomCounter = 0;
  std::unique_ptr<emu::FingerprintModule> module;
};

}  // namespace emutest
