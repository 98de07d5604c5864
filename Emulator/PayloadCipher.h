// The payload cipher the bridge shares with the host.
//
// Table-keyed payloads use XTS-AES-256 as one data unit (unit number 255) with the key derived
// from the deployment's command key table, or, on bridges whose firmware version is at most
// 0x0608, AES in ECB mode with the legacy key derived from the same table. The initialisation
// handshake is keyed with the random challenge itself (XTS only; in the legacy mode it travels
// in clear).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace emu {

enum class PayloadMode : uint8_t { kXts, kLegacyEcb };

PayloadMode ModeForFirmware(uint16_t firmwareVersion);

// In place; false when the mode cannot take `data` (its length), with `data` unchanged.
bool EncipherPayload(PayloadMode mode, std::span<uint8_t> data);
bool DecipherPayload(PayloadMode mode, std::span<uint8_t> data);
// The handshake: `key` is the challenge in the order the host hands it out.
bool DecipherWithChallenge(PayloadMode mode, const std::array<uint8_t, 32>& key,
                           std::span<uint8_t> data);
bool EncipherWithChallenge(PayloadMode mode, const std::array<uint8_t, 32>& key,
                           std::span<uint8_t> data);

}  // namespace emu
