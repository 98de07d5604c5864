#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Bytes.h"
#include "Usb/MassStorage.h"
#include "UsbFixture.h"

namespace {

using namespace emu;
using Bytes = std::vector<uint8_t>;

// The host side of the Bulk-Only Transport: command block, data phase, status.
struct Exchange {
  int32_t dataStatus = 0;  // of the data phase
  Bytes dataIn;
  bool statusStalled = false;  // the status read stalled once (the endpoint was halted)
  uint32_t tag = 0;
  uint32_t residue = 0;
  uint8_t status = 0xFF;
};

Bytes Cbw(uint32_t tag, uint32_t length, bool in, uint8_t lun, const Bytes& cdb) {
  Bytes b(usb::kCbwBytes, 0);
  PutLe32(b.data(), usb::kCbwSignature);
  PutLe32(b.data() + 4, tag);
  PutLe32(b.data() + 8, length);
  b[12] = in ? 0x80 : 0x00;
  b[13] = lun;
  b[14] = static_cast<uint8_t>(cdb.size());
  std::memcpy(b.data() + 15, cdb.data(), cdb.size());
  return b;
}

class MassStorageTest : public UsbFaceTest {
 protected:
  void SetUp() override {
    UsbFaceTest::SetUp();
    device_ = std::make_unique<usb::MassStorage>(host_, 1);
  }

  usb::TransferResult ClassRequest(uint8_t type, uint8_t request, uint16_t length, uint16_t value = 0,
                                   uint16_t index = 0) {
    return device_->Control({type, request, value, index, length}, {});
  }

  // One command as usb-storage runs it: the data phase in one transfer, a halted IN endpoint
  // cleared before the status is read again.
  Exchange Run(uint8_t lun, const Bytes& cdb, uint32_t length, bool in, const Bytes& dataOut = {}) {
    Exchange x;
    const uint32_t tag = ++tag_;
    EXPECT_EQ(device_->BulkOut(Cbw(tag, length, in, lun, cdb)).status, 0);
    if (length != 0 && in) {
      auto r = device_->BulkIn(length);
      x.dataStatus = r.status;
      x.dataIn = r.dataIn;
    } else if (length != 0) {
      x.dataStatus = device_->BulkOut(dataOut).status;
    }
    auto csw = device_->BulkIn(usb::kCswBytes);
    if (csw.status == usbip::kStatusStall) {
      x.statusStalled = true;
      EXPECT_EQ(ClassRequest(0x02, 1, 0, 0, 0x81).status, 0);  // CLEAR_FEATURE(ENDPOINT_HALT)
      csw = device_->BulkIn(usb::kCswBytes);
    }
    EXPECT_EQ(csw.dataIn.size(), usb::kCswBytes);
    if (csw.dataIn.size() != usb::kCswBytes) return x;
    EXPECT_EQ(GetLe32(csw.dataIn.data()), usb::kCswSignature);
    x.tag = GetLe32(csw.dataIn.data() + 4);
    EXPECT_EQ(x.tag, tag);
    x.residue = GetLe32(csw.dataIn.data() + 8);
    x.status = csw.dataIn[12];
    return x;
  }

  Bytes Sense(uint8_t lun) { return Run(lun, {0x03, 0, 0, 0, 18, 0}, 18, true).dataIn; }

  std::unique_ptr<usb::MassStorage> device_;
  uint32_t tag_ = 0;
};

TEST_F(MassStorageTest, DescriptorsAndMaxLunDescribeTheDisk) {
  const auto d = ClassRequest(0x80, 6, 64, 0x0100);
  ASSERT_EQ(d.dataIn.size(), 18u);  // no more than the descriptor, though more was asked
  EXPECT_EQ(d.dataIn[8] | d.dataIn[9] << 8, FactoryState(1).base.vendorId);
  EXPECT_EQ(ClassRequest(0x80, 6, 9, 0x0200).dataIn.size(), 9u);  // the configuration's head only
  const auto serial = ClassRequest(0x80, 6, 255, 0x0303).dataIn;
  EXPECT_EQ(serial.size(), 2 + 2 * FactoryState(1).serial.size());
  EXPECT_EQ(ClassRequest(0x80, 6, 255, 0x0304).status, usbip::kStatusStall);
  // The CD-ROM unit and the public unit: LUNs 0 and 1.
  EXPECT_EQ(ClassRequest(0xA1, 0xFE, 1).dataIn, Bytes{1});
  EXPECT_EQ(ClassRequest(0x80, 0x42, 2).status, usbip::kStatusStall);  // no such request
}

TEST_F(MassStorageTest, InquiryAndCapacityComeFromTheBridgeForEachLun) {
  const Exchange cd = Run(0, {0x12, 0, 0, 0, 36, 0}, 36, true);
  ASSERT_EQ(cd.status, 0);
  ASSERT_EQ(cd.dataIn.size(), 36u);
  EXPECT_EQ(cd.dataIn[0], 0x05);
  EXPECT_EQ(std::string(cd.dataIn.begin() + 8, cd.dataIn.begin() + 14), "ZARNET");
  const Exchange disk = Run(1, {0x12, 0, 0, 0, 36, 0}, 36, true);
  EXPECT_EQ(disk.dataIn.at(0), 0x00);

  const Exchange capacity = Run(1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
  ASSERT_EQ(capacity.dataIn.size(), 8u);
  EXPECT_EQ(GetBe32(capacity.dataIn.data()) + 1, 524288u);  // the factory public unit, 256 MiB
  EXPECT_EQ(GetBe32(capacity.dataIn.data() + 4), 512u);
  EXPECT_EQ(capacity.residue, 0u);

  // The serial number page, which the bridge does not have, from the USB face.
  const Exchange serial = Run(1, {0x12, 1, 0x80, 0, 64, 0}, 64, true);
  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(std::string(serial.dataIn.begin() + 4, serial.dataIn.end()), FactoryState(1).serial);
  EXPECT_EQ(serial.residue, 64u - serial.dataIn.size());
}

TEST_F(MassStorageTest, LongTransfersAreSplitForTheBridgeAndReadBack) {
  Bytes pattern(120 * 1024);  // usb-storage's largest transfer: more than the bridge takes at once
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 512);
  const Bytes write = {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 240, 0};
  const Exchange w = Run(1, write, static_cast<uint32_t>(pattern.size()), false, pattern);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.residue, 0u);
  const Exchange r = Run(1, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 240, 0}, static_cast<uint32_t>(pattern.size()), true);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.dataIn == pattern);
  // The bytes are in the unit's image where the block address says.
  Bytes direct(512);
  ASSERT_EQ(host_->DiskByNumber(1)->ReadUnit(1, 0x10 * 512 + 512 * 239, direct.data(), 512), 0u);
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), pattern.end() - 512));
}

TEST_F(MassStorageTest, FailedCommandHaltsTheDataPhaseAndLeavesItsSense) {
  // Past the end of the unit: CHECK CONDITION, no data, the endpoint halted until cleared.
  const Exchange past = Run(1, {0x28, 0, 0, 0x08, 0, 0, 0, 0, 1, 0}, 512, true);
  EXPECT_EQ(past.dataStatus, usbip::kStatusStall);
  EXPECT_TRUE(past.statusStalled);
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.residue, 512u);
  const Bytes sense = Sense(1);
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[2], sense::kIllegalRequest);
  EXPECT_EQ(sense[12], 0x21);
  EXPECT_EQ(Sense(1)[2], 0);  // reported once
  // A command the bridge does not know.
  EXPECT_EQ(Run(1, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 16, true).status, 1);
  EXPECT_EQ(Sense(1)[12], 0x20);
  // The secure unit is not presented: the device has no LUN 2, and says so by halting.
  EXPECT_EQ(device_->BulkOut(Cbw(99, 0, false, 2, {0x00, 0, 0, 0, 0, 0})).status, usbip::kStatusStall);
  EXPECT_EQ(device_->BulkIn(usb::kCswBytes).status, usbip::kStatusStall);
  EXPECT_EQ(ClassRequest(0x21, 0xFF, 0).status, 0);  // Bulk-Only reset: commands again
  EXPECT_EQ(Run(1, {0x00, 0, 0, 0, 0, 0}, 0, false).status, 0);
}

TEST_F(MassStorageTest, DataOutIsGatheredOverSeveralTransfers) {
  Bytes sector(1024, 0x5A);
  ASSERT_EQ(device_->BulkOut(Cbw(1, 1024, false, 1, {0x2A, 0, 0, 0, 0, 4, 0, 0, 2, 0})).status, 0);
  EXPECT_EQ(device_->BulkIn(usb::kCswBytes).status, usbip::kStatusStall);  // no status before the data
  ClassRequest(0x02, 1, 0, 0, 0x81);
  EXPECT_EQ(device_->BulkOut({sector.data(), 512}).taken, 512u);
  EXPECT_EQ(device_->BulkOut({sector.data(), 1024}).taken, 512u);  // no more than announced
  const auto csw = device_->BulkIn(usb::kCswBytes);
  ASSERT_EQ(csw.dataIn.size(), usb::kCswBytes);
  EXPECT_EQ(csw.dataIn[12], 0);
  Bytes back(1024);
  ASSERT_EQ(host_->DiskByNumber(1)->ReadUnit(1, 4 * 512, back.data(), 1024), 0u);
  EXPECT_EQ(back, sector);
}

TEST_F(MassStorageTest, CdRomUnitAnswersTheQuestionsOfACdDriver) {
  const Exchange toc = Run(0, {0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20, true);
  ASSERT_EQ(toc.status, 0);
  ASSERT_EQ(toc.dataIn.size(), 20u);
  EXPECT_EQ(toc.dataIn[5], 0x14);                  // a data track
  EXPECT_EQ(toc.dataIn[14], 0xAA);                 // then the lead-out, at the unit's end
  EXPECT_EQ(GetBe32(toc.dataIn.data() + 16), 131072u / 4);
  const Exchange msf = Run(0, {0x43, 0x02, 0, 0, 0, 0, 0, 0, 12, 0}, 12, true);
  EXPECT_EQ((Bytes(msf.dataIn.begin() + 8, msf.dataIn.end())), (Bytes{0, 0, 2, 0}));  // track 1 at 00:02:00
  const Exchange profile = Run(0, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, true);
  EXPECT_EQ(GetBe16(profile.dataIn.data() + 6), 0x0008);
  EXPECT_EQ(Run(0, {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, true).dataIn.at(5), 0x02);  // medium present
  // The same questions to a disk unit go to the bridge, which does not know them.
  EXPECT_EQ(Run(1, {0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20, true).status, 1);
  // MODE SENSE: the header, write protection in it (the CD-ROM unit is read-only).
  const Exchange cdMode = Run(0, {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 192, 0}, 192, true);
  ASSERT_EQ(cdMode.dataIn.size(), 8u);
  EXPECT_EQ(cdMode.residue, 184u);
  const Exchange diskMode = Run(1, {0x1A, 0, 0x3F, 0, 192, 0}, 192, true);
  ASSERT_EQ(diskMode.dataIn.size(), 4u);
  EXPECT_EQ(diskMode.dataIn[2] & 0x80, 0);
}

}  // namespace
