// Deployment constants shared by the device library and the emulator.
//
// Each has a built-in default. A deployment may replace any of them with a settings file named by
// the environment variable ZARNET_DEPLOYMENT: one "key = value" per line, '#' starts a comment.
//
//   command_key_table         = 1024 hex digits (512 bytes)
//   payload_signature         = 0x1A2B3C4D
//   private_inquiry_signature = D51C            (the two bytes, in order)
//   platform_flag_text        = 18 ASCII characters
//   legacy_mask               = 0xA5
//   factory_password          = 1 to 32 ASCII characters
//   product_ids.<family bit>  = 0x3100, 0x3101 ...
//   dek_form                  = library | program  (how the key and status commands travel)
//
// The values are secrets of the deployment: they are never logged.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CommonApi.h"

namespace deploy {

struct Settings {
  std::array<uint8_t, 512> commandKeyTable{};
  uint32_t payloadSignature = 0;
  std::array<uint8_t, 2> privateInquirySignature{};
  std::string platformFlagText;
  uint8_t legacyMask = 0;
  std::string factoryPassword;
  // The data-encryption-key set and status read: the shared library's form (512 bytes, encrypted)
  // or the programs' form (20 bytes, in clear).
  enum class DekForm { Library, Program };
  DekForm dekForm = DekForm::Library;
  // Accepted product identifiers per bridge family bit (1, 2, 4, ... 1024).
  std::map<uint32_t, std::vector<uint16_t>> productIds;
  // The USB vendor identifier of the deployment's disks (the privileged helper and the udev rule
  // accept units of this vendor only).
  uint16_t usbVendorId = 0x5A52;
};

COMMON_API Settings Defaults();
// Applies a settings text over `settings`; false with a message naming the line on any error, in
// which case `settings` is left as it was.
COMMON_API bool ApplySettingsText(const std::string& text, Settings& settings, std::string& error);
// The settings of this process: the defaults, with the file of ZARNET_DEPLOYMENT applied when set.
COMMON_API const Settings& Get();
// Why the file of ZARNET_DEPLOYMENT was not used (empty when it was, or when none is set).
COMMON_API std::string LoadError();
// Replaces the process's settings (tests).
COMMON_API void Override(const Settings& settings);

// True when `type` is one of the family bits.
COMMON_API bool IsFamilyBit(uint32_t type);

}  // namespace deploy
