// The USB/IP wire format: the operations a client sends before it attaches a device (list the
// exported devices, import one), and the URB commands and replies that follow on an imported
// device's connection. Every field travels big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace emu::usbip {

constexpr uint16_t kVersion = 0x0111;
constexpr uint16_t kReqDevlist = 0x8005;
constexpr uint16_t kRepDevlist = 0x0005;
constexpr uint16_t kReqImport = 0x8003;
constexpr uint16_t kRepImport = 0x0003;
constexpr size_t kOpHeaderBytes = 8;
constexpr size_t kBusIdBytes = 32;

constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;
constexpr size_t kUrbHeaderBytes = 48;
constexpr uint32_t kDirOut = 0;
constexpr uint32_t kDirIn = 1;

constexpr uint32_t kSpeedHigh = 3;

// URB completion codes, as the Linux kernel numbers them (negated errno values).
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusStall = -32;      // -EPIPE: the endpoint halted
constexpr int32_t kStatusUnlinked = -104;  // -ECONNRESET

struct OpHeader {
  uint16_t version = 0;
  uint16_t code = 0;
  uint32_t status = 0;
};

// A device as the list and the import answers describe it.
struct ExportedDevice {
  std::string path;   // at most 255 characters
  std::string busId;  // "1-1"; at most 31 characters
  uint32_t busNumber = 1;
  uint32_t deviceNumber = 1;
  uint32_t speed = kSpeedHigh;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdDevice = 0;
  uint8_t deviceClass = 0;
  uint8_t deviceSubClass = 0;
  uint8_t deviceProtocol = 0;
  uint8_t configurationValue = 1;
  uint8_t configurations = 1;
  // Class, subclass and protocol of each interface.
  std::vector<std::array<uint8_t, 3>> interfaces;
};

// One URB command: a submit or an unlink.
struct UrbCommand {
  uint32_t command = 0;
  uint32_t seqnum = 0;
  uint32_t devid = 0;
  uint32_t direction = 0;
  uint32_t ep = 0;
  // Submit.
  uint32_t transferFlags = 0;
  int32_t bufferLength = 0;
  int32_t startFrame = 0;
  int32_t packets = 0;
  int32_t interval = 0;
  std::array<uint8_t, 8> setup{};
  // Unlink.
  uint32_t unlinkSeqnum = 0;
};

std::vector<uint8_t> EncodeOpHeader(uint16_t code, uint32_t status);
OpHeader DecodeOpHeader(std::span<const uint8_t, kOpHeaderBytes> bytes);
// The 312-byte device record, followed (for the list) by four bytes per interface.
std::vector<uint8_t> EncodeDevice(const ExportedDevice& device, bool withInterfaces);
std::string DecodeBusId(std::span<const uint8_t, kBusIdBytes> bytes);

UrbCommand DecodeUrbCommand(std::span<const uint8_t, kUrbHeaderBytes> bytes);
// A submit's reply: `dataIn` follows the header for an IN transfer; for an OUT transfer
// `actualLength` says how much of the data was taken.
std::vector<uint8_t> EncodeRetSubmit(const UrbCommand& command, int32_t status, std::span<const uint8_t> dataIn,
                                     uint32_t actualLength);
std::vector<uint8_t> EncodeRetUnlink(const UrbCommand& command, int32_t status);

}  // namespace emu::usbip
