/*
 * Checks the USB/IP wire encoders and decoders and the USB descriptor builders byte by byte, with
 * no server or device involved. The offsets expected are those of the big-endian USB/IP messages:
 * the 8-byte operation header, the 312-byte exported-device record with its 4-byte interface
 * entries, and the 48-byte URB headers. The last test checks the little-endian USB device,
 * configuration and string descriptors.
 */
#include <gtest/gtest.h>

#include "Usb/MassStorage.h"
#include "Usb/UsbIpWire.h"

namespace {

using namespace emu;

TEST(UsbIpWire, OperationHeaderAndDeviceRecordLayout) {
  const auto header = usbip::EncodeOpHeader(usbip::kRepImport, 1);
  // The version 0x0111 comes first, then the 16-bit reply code and the 32-bit status, all
  // big-endian.
  EXPECT_EQ(header, (std::vector<uint8_t>{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1}));
  const usbip::OpHeader back = usbip::DecodeOpHeader(std::span<const uint8_t, 8>(header.data(), 8));
  EXPECT_EQ(back.version, 0x0111);
  EXPECT_EQ(back.code, usbip::kRepImport);
  EXPECT_EQ(back.status, 1u);

  usbip::ExportedDevice d;
  d.path = std::string(300, 'p');  // longer than the field: cut, and the field stays terminated
  d.busId = "1-2";
  d.deviceNumber = 3;
  d.vendorId = 0x5A52;
  d.productId = 0x3100;
  d.bcdDevice = 0x0612;
  d.interfaces = {{0x08, 0x06, 0x50}};
  const auto listed = usbip::EncodeDevice(d, true);
  ASSERT_EQ(listed.size(), 312u + 4u);
  // The 256-byte path field keeps 255 characters and a terminating zero at 255, so a 300-character
  // path is cut instead of running into the bus id at 256.
  EXPECT_EQ(listed[254], 'p');
  EXPECT_EQ(listed[255], 0);
  EXPECT_EQ(usbip::DecodeBusId(std::span<const uint8_t, 32>(listed.data() + 256, 32)), "1-2");
  // The device number and the speed are 32-bit big-endian fields ending at 295 and 299, so their
  // low bytes carry the value.
  EXPECT_EQ(listed[295], 3);                                  // device number
  EXPECT_EQ(listed[299], usbip::kSpeedHigh);                  // speed
  EXPECT_EQ(listed[300] << 8 | listed[301], 0x5A52);          // vendor, big-endian
  EXPECT_EQ(listed[302] << 8 | listed[303], 0x3100);
  EXPECT_EQ(listed[304] << 8 | listed[305], 0x0612);
  // The interface count at 311 matches the single entry appended after the record: class,
  // subclass, protocol and a zero pad byte.
  EXPECT_EQ(listed[311], 1);                                  // interfaces
  EXPECT_EQ((std::vector<uint8_t>(listed.begin() + 312, listed.end())), (std::vector<uint8_t>{8, 6, 0x50, 0}));
  EXPECT_EQ(usbip::EncodeDevice(d, false).size(), 312u);      // the import answer has no interface list
}

TEST(UsbIpWire, SubmitAndUnlinkCommandsAndTheirReplies) {
  std::array<uint8_t, 48> raw{};
  const uint8_t submit[48] = {0, 0, 0, 1, 0, 0, 0, 7, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0,
                              0, 0, 2, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x80, 6, 0, 1, 0, 0, 18, 0};
  std::copy(std::begin(submit), std::end(submit), raw.begin());
  // The assertions below show where the header places each field: the command, seqnum, device id,
  // direction and endpoint as 32-bit words, then the transfer flags and buffer length. The 8 setup
  // bytes are kept raw for DecodeSetup.
  const usbip::UrbCommand c = usbip::DecodeUrbCommand(raw);
  EXPECT_EQ(c.command, usbip::kCmdSubmit);
  EXPECT_EQ(c.seqnum, 7u);
  EXPECT_EQ(c.devid, 0x00010002u);
  EXPECT_EQ(c.direction, usbip::kDirIn);
  EXPECT_EQ(c.ep, 0u);
  EXPECT_EQ(c.transferFlags, 0x200u);
  EXPECT_EQ(c.bufferLength, 18);
  const usb::SetupPacket s = usb::DecodeSetup(c.setup);
  EXPECT_EQ(s.requestType, 0x80);
  EXPECT_EQ(s.request, 6);
  EXPECT_EQ(s.value, 0x0100);  // the setup packet is little-endian inside the big-endian header
  EXPECT_EQ(s.length, 18);

  const std::vector<uint8_t> data = {1, 2, 3};
  // For an IN reply, the actual length at offset 24 is the data's size (3), and the data follows
  // the 48-byte header, so in[50] is its third byte.
  const auto in = usbip::EncodeRetSubmit(c, usbip::kStatusOk, data, 0);
  ASSERT_EQ(in.size(), 48u + 3u);
  EXPECT_EQ(in[3], usbip::kRetSubmit);
  EXPECT_EQ(in[7], 7);                            // the seqnum it answers
  EXPECT_EQ(in[8] | in[12] | in[16], 0);          // device, direction and endpoint are zero
  EXPECT_EQ(in[27], 3);                           // actual length
  EXPECT_EQ(in[50], 3);

  usbip::UrbCommand out = c;
  out.direction = usbip::kDirOut;
  // For an OUT reply, the actual length comes from the last argument (31) and no data is appended;
  // the status at offset 20 is the signed -32 of a stall.
  const auto stalled = usbip::EncodeRetSubmit(out, usbip::kStatusStall, data, 31);
  ASSERT_EQ(stalled.size(), 48u);                 // no data follows an OUT reply
  EXPECT_EQ(static_cast<int32_t>(stalled[20] << 24 | stalled[21] << 16 | stalled[22] << 8 | stalled[23]), -32);
  EXPECT_EQ(stalled[27], 31);

  // An unlink carries its own seqnum at offset 4 and the seqnum of the URB to cancel at offset 20.
  // The reply answers the unlink's seqnum (9), not the cancelled one (7).
  raw.fill(0);
  raw[3] = usbip::kCmdUnlink;
  raw[7] = 9;
  raw[23] = 7;
  const usbip::UrbCommand u = usbip::DecodeUrbCommand(raw);
  EXPECT_EQ(u.unlinkSeqnum, 7u);
  const auto unlinked = usbip::EncodeRetUnlink(u, 0);
  EXPECT_EQ(unlinked.size(), 48u);
  EXPECT_EQ(unlinked[3], usbip::kRetUnlink);
  EXPECT_EQ(unlinked[7], 9);
}

TEST(UsbDescriptors, IdentityAndMassStorageInterface) {
  usb::DeviceIdentity id{0x5A52, 0x3100, 0x0612, "ZARNET", "SecureDisk", "ZD01"};
  const auto d = usb::DeviceDescriptor(id);
  ASSERT_EQ(d.size(), 18u);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(d[8] | d[9] << 8, 0x5A52);
  EXPECT_EQ(d[10] | d[11] << 8, 0x3100);
  EXPECT_EQ(d[12] | d[13] << 8, 0x0612);
  EXPECT_EQ(d[17], 1);

  const auto c = usb::ConfigurationDescriptor();
  // The total-length field in bytes 2 and 3 must equal the size actually built, since a host reads
  // the first 9 bytes and then asks for that many.
  ASSERT_EQ(c.size(), static_cast<size_t>(c[2] | c[3] << 8));
  // Bytes 14 to 16 are the interface's class, subclass and protocol: mass storage, SCSI
  // transparent command set, Bulk-Only Transport.
  EXPECT_EQ((std::vector<uint8_t>(c.begin() + 14, c.begin() + 17)), (std::vector<uint8_t>{8, 6, 0x50}));
  EXPECT_EQ(c[20], 0x81);  // bulk IN
  EXPECT_EQ(c[27], 0x02);  // bulk OUT
  // Attributes 2 mark a bulk endpoint; 512 is the high-speed bulk maximum packet size.
  EXPECT_EQ(c[21], 2);
  EXPECT_EQ(c[22] | c[23] << 8, 512);

  // String 0 is the language list, holding the single code 0x0409. Other strings are UTF-16LE
  // behind a 2-byte header, so a 4-character serial takes 10 bytes; index 4 has no string.
  EXPECT_EQ(usb::StringDescriptor(id, 0), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  EXPECT_EQ(usb::StringDescriptor(id, 3), (std::vector<uint8_t>{10, 3, 'Z', 0, 'D', 0, '0', 0, '1', 0}));
  EXPECT_TRUE(usb::StringDescriptor(id, 4).empty());
  id.product = std::string(200, 'x');
  // 200 characters would need 402 bytes, so the text is cut to 126 characters: 2 + 2 × 126 = 254,
  // the largest even length that fits the one-byte length field.
  EXPECT_EQ(usb::StringDescriptor(id, 2).size(), 254u);  // the longest a descriptor can be
}

}  // namespace
