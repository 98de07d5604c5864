// Device texts as zarnetctl prints them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarnetctl {

// Valid UTF-8 passes unchanged; every byte that is not part of a valid UTF-8 sequence becomes the
// character U+00XX of the same value (so JSON output, which is ASCII, shows it as \u00XX). Device
// texts and fingerprint names are bytes the device keeps, in no promised encoding.
std::string Utf8Text(std::string_view bytes);

// "V06.12" for firmware version 0x0612.
std::string FirmwareVersionText(unsigned version);

std::string Hex(const unsigned char* data, size_t n);

// "256.0 MiB": a size in bytes as zarnetctl shows it.
std::string MiBText(unsigned long long bytes);

// "0x5E0C0001": a 32-bit value (device id, unit attribute) as zarnetctl shows it.
std::string Hex32(unsigned value);

}  // namespace zarnetctl
