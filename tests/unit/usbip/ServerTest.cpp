/*
 * Runs a USB/IP server for the fixture's host on a loopback port and drives it over real sockets,
 * as a client would. Serve runs on a background thread while each test body acts as the client on
 * the main thread. Each test connects and sends an operation header, either a device list or an
 * import, then reads the reply. After a successful import, the same connection carries URB
 * submissions, which DeviceDescriptor builds by hand as 48-byte command headers. TearDown calls
 * Stop before joining, so the serving thread can end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Bytes.h"
#include "Emu/EmuSocket.h"
#include "Usb/UsbIpServer.h"
#include "Usb/UsbIpWire.h"
#include "UsbFixture.h"

namespace {

using namespace emu;
using Bytes = std::vector<uint8_t>;

class UsbIpServerTest : public UsbFaceTest {
 protected:
  void SetUp() override {
    UsbFaceTest::SetUp();
    server_ = std::make_unique<usb::UsbIpServer>(host_);
    std::string error;
    // Port 0 lets the system pick a free port; Connect reads the bound address back through
    // Address, so no fixed port is needed.
    ASSERT_TRUE(server_->Listen("tcp:127.0.0.1:0", error)) << error;
    // Serve blocks, so it gets its own thread; the test body is the client.
    thread_ = std::thread([this] { server_->Serve(); });
  }
  void TearDown() override {
    server_->Stop();
    thread_.join();
  }

  plat::emuwire::Socket Connect() {
    std::string error;
    // Connects to the address the server actually bound; a failure is reported, but the socket is
    // returned either way.
    auto s = plat::emuwire::Connect(server_->Address(), error, 5000);
    EXPECT_TRUE(s.Valid()) << error;
    return s;
  }
  // An import of `busId`: the answer's status, and on success the connection for the URBs.
  uint32_t Import(plat::emuwire::Socket& s, const std::string& busId) {
    Bytes request = usbip::EncodeOpHeader(usbip::kReqImport, 0);
    // The import request is the 8-byte op header followed by a zero-filled bus-id field; copying
    // an id shorter than kBusIdBytes over those zeros leaves it terminated.
    request.resize(request.size() + usbip::kBusIdBytes, 0);
    std::copy(busId.begin(), busId.end(), request.begin() + usbip::kOpHeaderBytes);
    EXPECT_TRUE(s.SendAll(request.data(), request.size()));
    uint8_t header[8] = {};
    // A connection closed before any reply yields 0xFFFFFFFF, a status no test expects, so the
    // failure shows up as a mismatch.
    if (!s.RecvAll(header, sizeof header)) return 0xFFFFFFFF;
    const auto op = usbip::DecodeOpHeader(std::span<const uint8_t, 8>(header));
    EXPECT_EQ(op.code, usbip::kRepImport);
    // Only a successful import is followed by the device record: 312 bytes, the record without its
    // interface list, with the bus id at offset 256.
    if (op.status == 0) {
      Bytes device(312);
      EXPECT_TRUE(s.RecvAll(device.data(), device.size()));
      EXPECT_EQ(usbip::DecodeBusId(std::span<const uint8_t, 32>(device.data() + 256, 32)), busId);
    }
    return op.status;
  }
  // GET_DESCRIPTOR(DEVICE) as URB `seqnum`; the reply's status and data.
  int32_t DeviceDescriptor(plat::emuwire::Socket& s, uint32_t seqnum, Bytes& data) {
    // Big-endian fields of the 48-byte submit header: command at 0, seqnum at 4, direction at 12,
    // buffer length at 24, setup packet at 40. Device id and endpoint stay zero, which addresses
    // control endpoint 0.
    uint8_t urb[48] = {};
    PutBe32(urb, usbip::kCmdSubmit);
    PutBe32(urb + 4, seqnum);
    PutBe32(urb + 12, usbip::kDirIn);
    PutBe32(urb + 24, 18);
    // Device-to-host GET_DESCRIPTOR (6) with value 0x0100 (the device descriptor) and length 18,
    // in the setup packet's little-endian order.
    const uint8_t setup[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    std::copy(std::begin(setup), std::end(setup), urb + 40);
    EXPECT_TRUE(s.SendAll(urb, sizeof urb));
    uint8_t reply[48] = {};
    // Returns 1 when no reply arrives, which is distinct from the success status 0 the tests
    // expect.
    if (!s.RecvAll(reply, sizeof reply)) return 1;
    EXPECT_EQ(GetBe32(reply), usbip::kRetSubmit);
    EXPECT_EQ(GetBe32(reply + 4), seqnum);
    // The actual length at offset 24 says how many data bytes follow the reply header; the status
    // is at offset 20.
    data.resize(GetBe32(reply + 24));
    if (!data.empty()) {
      EXPECT_TRUE(s.RecvAll(data.data(), data.size()));
    }
    // The status is signed on the wire (a stall is -32), so it is reinterpreted as int32_t.
    return static_cast<int32_t>(GetBe32(reply + 20));
  }

  std::unique_ptr<usb::UsbIpServer> server_;
  std::thread thread_;
};

TEST_F(UsbIpServerTest, ListsThePluggedDisk) {
  auto s = Connect();
  const Bytes request = usbip::EncodeOpHeader(usbip::kReqDevlist, 0);
  ASSERT_TRUE(s.SendAll(request.data(), request.size()));
  uint8_t head[12] = {};
  ASSERT_TRUE(s.RecvAll(head, sizeof head));
  EXPECT_EQ(GetBe16(head + 2), usbip::kRepDevlist);
  // The device-list reply is the 8-byte op header plus a 32-bit device count at offset 8; the
  // fixture plugs exactly one disk.
  ASSERT_EQ(GetBe32(head + 8), 1u);
  // Each listed device is the 312-byte record plus 4 bytes per interface; the one interface's
  // class byte, at 312, is 0x08, mass storage.
  Bytes device(312 + 4);
  ASSERT_TRUE(s.RecvAll(device.data(), device.size()));
  EXPECT_EQ(usbip::DecodeBusId(std::span<const uint8_t, 32>(device.data() + 256, 32)), "1-1");
  EXPECT_EQ(GetBe16(device.data() + 300), FactoryState(1).base.vendorId);
  EXPECT_EQ(device[312], 0x08);
}

TEST_F(UsbIpServerTest, ImportServesUrbsAndRefusesASecondHolderOrAnUnknownBus) {
  auto link = Connect();
  ASSERT_EQ(Import(link, "1-1"), 0u);
  Bytes descriptor;
  EXPECT_EQ(DeviceDescriptor(link, 5, descriptor), 0);
  EXPECT_EQ(descriptor.size(), 18u);

  auto second = Connect();
  // The disk is still held by the first import, so a second holder gets status 1. An unknown bus
  // id and one with trailing characters are refused the same way.
  EXPECT_EQ(Import(second, "1-1"), 1u);
  auto unknown = Connect();
  EXPECT_EQ(Import(unknown, "1-7"), 1u);
  auto odd = Connect();
  EXPECT_EQ(Import(odd, "1-1x"), 1u);
}

TEST_F(UsbIpServerTest, RemovalDropsTheLinkAndTheDiskCanBeImportedWhenItIsBack) {
  auto link = Connect();
  ASSERT_EQ(Import(link, "1-1"), 0u);
  // Unplugging the disk ends the imported link, so the read below fails instead of waiting for
  // data.
  ASSERT_TRUE(host_->Unplug(1));
  ASSERT_TRUE(host_->WaitIdle());
  uint8_t byte = 0;
  EXPECT_FALSE(link.RecvAll(&byte, 1));  // the client's kernel sees the device pulled out

  auto whileGone = Connect();
  // While the disk is unplugged its bus id is not offered, so the import fails.
  EXPECT_EQ(Import(whileGone, "1-1"), 1u);
  ASSERT_TRUE(host_->Plug(1));
  ASSERT_TRUE(host_->WaitIdle());
  // The link's thread lets the disk go as it ends; the import waits for nothing else.
  uint32_t status = 1;
  // Just after the replug, the old link may still hold the disk, so the import is retried up to
  // 100 times, 10 ms apart. On success, a descriptor request shows that URBs flow on the new link.
  for (int i = 0; i < 100 && status != 0; ++i) {
    auto again = Connect();
    status = Import(again, "1-1");
    if (status == 0) {
      Bytes descriptor;
      EXPECT_EQ(DeviceDescriptor(again, 1, descriptor), 0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(status, 0u);
}

}  // namespace
