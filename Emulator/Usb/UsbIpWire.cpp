/*
 * Builds and parses the USB/IP messages as byte vectors, writing every multi-byte field big-endian
 * through the helpers in Bytes.h. The operation header and device record serve the list and import
 * exchanges. The URB functions decode one 48-byte command header and build the matching submit or
 * unlink reply. Each reply copies the seqnum of the command it answers. Encoders start from
 * zero-filled vectors, so any field they do not write goes out as zero.
 */
#include "UsbIpWire.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"

namespace emu::usbip {
namespace {

// Device record size: 256 path bytes + 32 bus-id bytes + five 4-byte words? No: 256 + 32 + three
// 4-byte words (12) + three 2-byte words (6) + six single bytes = 312.
constexpr size_t kDeviceBytes = 312;

void PutText(uint8_t* p, size_t size, const std::string& text) {
  // At most size - 1 bytes are copied, so the field's last byte is always left as the zero the
  // buffer started with. A 40-character bus id in the 32-byte field keeps 31 characters.
  std::memcpy(p, text.data(), std::min(text.size(), size - 1));  // the rest stays zero
}

// The signed URB fields travel as plain 32-bit words and are reinterpreted bit for bit.
int32_t GetSigned(const uint8_t* p) { return static_cast<int32_t>(GetBe32(p)); }
void PutSigned(uint8_t* p, int32_t v) { PutBe32(p, static_cast<uint32_t>(v)); }

// The five words every URB header starts with, as the server sends them: the device id,
// direction and endpoint are zero in a reply.
void PutBasic(uint8_t* p, uint32_t command, uint32_t seqnum) {
  PutBe32(p, command);
  PutBe32(p + 4, seqnum);
}

}  // namespace

std::vector<uint8_t> EncodeOpHeader(uint16_t code, uint32_t status) {
  std::vector<uint8_t> out(kOpHeaderBytes);
  PutBe16(out.data(), kVersion);
  PutBe16(out.data() + 2, code);
  PutBe32(out.data() + 4, status);
  return out;
}

OpHeader DecodeOpHeader(std::span<const uint8_t, kOpHeaderBytes> bytes) {
  return {GetBe16(bytes.data()), GetBe16(bytes.data() + 2), GetBe32(bytes.data() + 4)};
}

std::vector<uint8_t> EncodeDevice(const ExportedDevice& d, bool withInterfaces) {
  // The vector is zero-filled. With the interface list, two interfaces give 312 + 8 = 320 bytes;
  // without it the record stays 312 bytes but byte 311 still counts the interfaces.
  std::vector<uint8_t> out(kDeviceBytes + (withInterfaces ? 4 * d.interfaces.size() : 0), 0);
  uint8_t* p = out.data();
  PutText(p, 256, d.path);
  PutText(p + 256, kBusIdBytes, d.busId);
  PutBe32(p + 288, d.busNumber);
  PutBe32(p + 292, d.deviceNumber);
  PutBe32(p + 296, d.speed);
  PutBe16(p + 300, d.vendorId);
  PutBe16(p + 302, d.productId);
  PutBe16(p + 304, d.bcdDevice);
  p[306] = d.deviceClass;
  p[307] = d.deviceSubClass;
  p[308] = d.deviceProtocol;
  p[309] = d.configurationValue;
  p[310] = d.configurations;
  p[311] = static_cast<uint8_t>(d.interfaces.size());
  if (withInterfaces) {
    // Only the three class bytes are copied; each interface's fourth byte is padding and stays
    // zero.
    for (size_t i = 0; i < d.interfaces.size(); ++i) std::memcpy(p + kDeviceBytes + 4 * i, d.interfaces[i].data(), 3);
  }
  return out;
}

std::string DecodeBusId(std::span<const uint8_t, kBusIdBytes> bytes) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  // strnlen stops at the first NUL or after 32 bytes, so a field with no terminator still yields a
  // 32-character id.
  return std::string(begin, strnlen(begin, kBusIdBytes));
}

UrbCommand DecodeUrbCommand(std::span<const uint8_t, kUrbHeaderBytes> bytes) {
  const uint8_t* p = bytes.data();
  UrbCommand c;
  c.command = GetBe32(p);
  c.seqnum = GetBe32(p + 4);
  c.devid = GetBe32(p + 8);
  c.direction = GetBe32(p + 12);
  c.ep = GetBe32(p + 16);
  // An unlink carries, at offset 20, the seqnum of the submit it cancels; nothing after that word
  // is read.
  if (c.command == kCmdUnlink) {
    c.unlinkSeqnum = GetBe32(p + 20);
    return c;
  }
  c.transferFlags = GetBe32(p + 20);
  c.bufferLength = GetSigned(p + 24);
  c.startFrame = GetSigned(p + 28);
  c.packets = GetSigned(p + 32);
  c.interval = GetSigned(p + 36);
  // The 8-byte setup packet is kept as raw bytes, not byte-swapped.
  std::memcpy(c.setup.data(), p + 40, 8);
  return c;
}

std::vector<uint8_t> EncodeRetSubmit(const UrbCommand& command, int32_t status, std::span<const uint8_t> dataIn,
                                     uint32_t actualLength) {
  const bool in = command.direction == kDirIn;
  // Only an IN reply carries data after the 48-byte header. An IN reply with 18 bytes of data is
  // 66 bytes long; an OUT reply is always 48.
  std::vector<uint8_t> out(kUrbHeaderBytes + (in ? dataIn.size() : 0), 0);
  uint8_t* p = out.data();
  PutBasic(p, kRetSubmit, command.seqnum);
  PutSigned(p + 20, status);
  // The length field reports the data that follows for IN, and `actualLength` for OUT;
  // `actualLength` is ignored for IN.
  PutSigned(p + 24, static_cast<int32_t>(in ? dataIn.size() : actualLength));
  PutSigned(p + 28, 0);  // start frame
  PutSigned(p + 32, 0);  // no isochronous packets
  PutSigned(p + 36, 0);  // error count
  if (in && !dataIn.empty()) std::memcpy(p + kUrbHeaderBytes, dataIn.data(), dataIn.size());
  return out;
}

std::vector<uint8_t> EncodeRetUnlink(const UrbCommand& command, int32_t status) {
  std::vector<uint8_t> out(kUrbHeaderBytes, 0);
  // An unlink reply fills in only the command, seqnum and status; every other header byte stays
  // zero.
  PutBasic(out.data(), kRetUnlink, command.seqnum);
  PutSigned(out.data() + 20, status);
  return out;
}

}  // namespace emu::usbip
