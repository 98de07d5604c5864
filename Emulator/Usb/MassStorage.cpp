/*
 * Presents one emulated disk as a USB Bulk-Only mass-storage device. Free functions build the
 * device, configuration and string descriptors from the disk's identity and decode setup packets.
 * MassStorage answers control requests and runs a command-block state machine: BulkOut takes a
 * command block and any data-out, Execute runs the SCSI command through RunScsi, and BulkIn sends
 * data-in and then the status block. RunScsi answers a few commands itself and hands the rest to
 * the host through Bridge, splitting long READ(10)/WRITE(10) commands in SplitTransfer. Each unit
 * keeps the sense of its last failed command for REQUEST SENSE.
 */
#include "MassStorage.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"

namespace emu::usb {
namespace {

// Standard requests.
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
// Mass-storage class requests.
constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kBulkOnlyReset = 0xFF;

constexpr uint8_t kDescDevice = 1;
constexpr uint8_t kDescConfiguration = 2;
constexpr uint8_t kDescString = 3;

// What the bridge takes in one sector command.
constexpr uint32_t kBridgeTransfer = 64 * 1024;

// Status stall, no data, nothing taken.
TransferResult Stall() { return {usbip::kStatusStall, {}, 0}; }

// Control replies are cut to the setup packet's wLength: an 18-byte device descriptor asked for
// with length 8 returns its first 8 bytes. Shorter data is sent as it is.
TransferResult Answer(std::vector<uint8_t> data, uint16_t length) {
  if (data.size() > length) data.resize(length);
  return {0, std::move(data), 0};
}

// The same cut for SCSI allocation lengths; data shorter than the limit is returned unchanged.
std::vector<uint8_t> Truncated(std::vector<uint8_t> data, uint32_t length) {
  if (data.size() > length) data.resize(length);
  return data;
}

// A logical block address as minutes, seconds and frames, after the two-second lead-in.
void PutMsf(uint8_t* p, uint32_t lba) {
  // The lead-in is 150 frames, two seconds at 75 frames per second. For example, lba 4350 gives
  // 4500 frames, which is minute 1, second 0, frame 0.
  const uint32_t frames = lba + 150;
  p[0] = 0;
  p[1] = static_cast<uint8_t>(frames / (75 * 60));
  p[2] = static_cast<uint8_t>(frames / 75 % 60);
  p[3] = static_cast<uint8_t>(frames % 75);
}

}  // namespace

// Firmware version becomes bcdDevice; the vendor and product texts become the manufacturer and
// product strings.
DeviceIdentity IdentityOf(const DiskState& state) {
  DeviceIdentity id;
  id.vendorId = state.base.vendorId;
  id.productId = state.base.productId;
  id.bcdDevice = state.firmwareVersion;
  id.manufacturer = state.base.vendorText;
  id.product = state.base.productText;
  id.serial = state.serial;
  return id;
}

std::vector<uint8_t> DeviceDescriptor(const DeviceIdentity& identity) {
  // The 0x0200 bcdUSB marks USB 2.0, and 64 is the endpoint-0 packet size. The class is left to
  // the interface. String indices 1, 2 and 3 match StringDescriptor's cases, and the last byte
  // gives one configuration. Bytes 8 to 13 are overwritten below.
  std::vector<uint8_t> d = {18, kDescDevice, 0x00, 0x02, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
  PutLe16(d.data() + 8, identity.vendorId);
  PutLe16(d.data() + 10, identity.productId);
  PutLe16(d.data() + 12, identity.bcdDevice);
  return d;
}

// The total length of 32 is 9 + 9 + 7 + 7. Both endpoints are bulk (type 2) with a little-endian
// maximum packet of 512 bytes.
std::vector<uint8_t> ConfigurationDescriptor() {
  return {
      9, kDescConfiguration, 32, 0, 1, 1, 0, 0x80, 50,  // one interface, bus powered, 100 mA
      9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0,               // mass storage, SCSI, Bulk-Only
      7, 5, 0x80 | kBulkInEndpoint, 2, kBulkMaxPacket & 0xFF, kBulkMaxPacket >> 8, 0,
      7, 5, kBulkOutEndpoint, 2, kBulkMaxPacket & 0xFF, kBulkMaxPacket >> 8, 0,
  };
}

std::vector<uint8_t> StringDescriptor(const DeviceIdentity& identity, uint8_t index) {
  if (index == 0) return {4, kDescString, 0x09, 0x04};  // English (United States)
  const std::string* text = nullptr;
  switch (index) {
    case 1: text = &identity.manufacturer; break;
    case 2: text = &identity.product; break;
    case 3: text = &identity.serial; break;
    default: return {};
  }
  // The cap of 126 characters keeps bLength at 2 + 2 * 126 = 254, which fits one byte. Characters
  // become UTF-16LE with a zero high byte, and each byte at or above 0x80 becomes its own '?'.
  const size_t count = std::min<size_t>(text->size(), 126);
  std::vector<uint8_t> d(2 + 2 * count, 0);
  d[0] = static_cast<uint8_t>(d.size());
  d[1] = kDescString;
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<unsigned char>((*text)[i]);
    d[2 + 2 * i] = c < 0x80 ? c : '?';
  }
  return d;
}

SetupPacket DecodeSetup(std::span<const uint8_t, 8> b) {
  // USB setup layout: bmRequestType, bRequest, then wValue, wIndex and wLength little-endian.
  return {b[0], b[1], GetLe16(b.data() + 2), GetLe16(b.data() + 4), GetLe16(b.data() + 6)};
}

// The USB LUN is the position in units_ after sorting by bridge LUN, and units that fail to open
// are skipped. For example, bridge LUNs 0 and 2 become USB LUNs 0 and 1. If the disk is not found,
// identity_ keeps its defaults.
MassStorage::MassStorage(std::shared_ptr<Host> host, uint32_t disk) : host_(std::move(host)), disk_(disk) {
  if (auto d = host_->DiskByNumber(disk)) identity_ = IdentityOf(d->State());
  std::vector<PresentedUnit> units;
  for (const auto& u : host_->Units()) {
    if (u.disk == disk) units.push_back(u);
  }
  std::sort(units.begin(), units.end(), [](const auto& a, const auto& b) { return a.lun < b.lun; });
  for (const auto& u : units) {
    uint32_t error = 0;
    const uint64_t handle = host_->Open(u.path, error);
    if (handle == 0) continue;  // gone again already: the attachment ends with the removal event
    Unit unit;
    unit.handle = handle;
    unit.bridgeLun = u.lun;
    unit.kind = u.kind;
    units_.push_back(unit);
  }
}

MassStorage::~MassStorage() {
  // Closes every handle the constructor opened.
  for (const auto& u : units_) host_->Close(u.handle);
}

// Returns the transport to waiting for a command block and clears both the halt and the wedge.
// Stored unit sense is kept.
void MassStorage::Reset() {
  phase_ = Phase::kCommand;
  data_.clear();
  sent_ = 0;
  halted_ = false;
  wedged_ = false;
}

TransferResult MassStorage::Control(const SetupPacket& s, std::span<const uint8_t>) {
  // The cases are bmRequestType values: 0x80/0x81/0x82 are standard device/interface/endpoint
  // reads, 0x00/0x01/0x02 are their host-to-device forms, and 0xA1/0x21 are class requests to the
  // interface. Any data stage of a control OUT is ignored.
  switch (s.requestType) {
    case 0x80:
      if (s.request == kGetDescriptor) {
        // wValue holds the descriptor type in its high byte and the index in its low byte.
        const uint8_t type = static_cast<uint8_t>(s.value >> 8);
        const uint8_t index = static_cast<uint8_t>(s.value);
        if (type == kDescDevice) return Answer(DeviceDescriptor(identity_), s.length);
        if (type == kDescConfiguration && index == 0) return Answer(ConfigurationDescriptor(), s.length);
        if (type == kDescString) {
          auto d = StringDescriptor(identity_, index);
          return d.empty() ? Stall() : Answer(std::move(d), s.length);
        }
        return Stall();
      }
      if (s.request == kGetConfiguration) return Answer({configuration_}, s.length);
      if (s.request == kGetStatus) return Answer({0, 0}, s.length);
      return Stall();
    case 0x81:
      if (s.request == kGetInterface) return Answer({0}, s.length);
      if (s.request == kGetStatus) return Answer({0, 0}, s.length);
      return Stall();
    case 0x82:
      // Bit 0 of the endpoint status is the halt; only the bulk IN endpoint is ever reported
      // halted.
      if (s.request == kGetStatus) return Answer({static_cast<uint8_t>(halted_ && (s.index & 0x0F) == kBulkInEndpoint), 0}, s.length);
      return Stall();
    case 0x00:
      // Value 0 unconfigures and 1 configures, and both restart the transport; higher values
      // stall.
      if (s.request == kSetConfiguration && s.value <= 1) {
        configuration_ = static_cast<uint8_t>(s.value);
        Reset();
        return {};
      }
      return Stall();
    case 0x01:
      if (s.request == kSetInterface && s.index == 0 && s.value == 0) return {};
      return Stall();
    case 0x02:
      // Clearing a halt: the IN endpoint answers again, and after a broken command block
      // (reset recovery) the next transfer is a command block.
      if (s.request == kClearFeature && s.value == 0) {
        // Clearing the OUT endpoint is accepted without a state change. wedged_ is untouched here;
        // only Reset clears it.
        if ((s.index & 0x0F) == kBulkInEndpoint) halted_ = false;
        return {};
      }
      return Stall();
    case 0xA1:
      // Answers the highest LUN index, so two units give 1; a device with no units stalls.
      if (s.request == kGetMaxLun && s.index == 0 && s.length >= 1 && !units_.empty())
        return Answer({static_cast<uint8_t>(units_.size() - 1)}, s.length);
      return Stall();
    case 0x21:
      if (s.request == kBulkOnlyReset && s.index == 0 && s.length == 0) {
        Reset();
        return {};
      }
      return Stall();
  }
  return Stall();
}

TransferResult MassStorage::BulkOut(std::span<const uint8_t> data) {
  if (wedged_) return Stall();
  if (phase_ == Phase::kDataOut) {
    // Takes no more than the announced data still missing. For example, with expected 1024 and 512
    // gathered, a 1024-byte transfer takes 512 and runs the command; the reply's count tells the
    // host how much was taken.
    const size_t take = std::min(data.size(), expected_ - data_.size());
    data_.insert(data_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
    if (data_.size() == expected_) Execute();
    return {0, {}, static_cast<uint32_t>(take)};
  }
  // OUT transfers during the data-in or status phase stall.
  if (phase_ != Phase::kCommand) return Stall();
  const uint8_t* p = data.data();
  // Checks a 31-byte block, the signature, a LUN below the unit count, a command length of 1 to
  // 16, and at most 1 MiB of announced data. Any failure halts IN and wedges the device until a
  // reset.
  const bool valid = data.size() == kCbwBytes && GetLe32(p) == kCbwSignature && p[13] < units_.size() &&
                     p[14] >= 1 && p[14] <= 16 && GetLe32(p + 8) <= kMaxDataPhase;
  if (!valid) {
    wedged_ = true;
    halted_ = true;
    return Stall();
  }
  // Offsets: 4 tag, 8 data length, 12 flags (bit 7 means data-in), 13 LUN, 14 command length, 15
  // command.
  tag_ = GetLe32(p + 4);
  expected_ = GetLe32(p + 8);
  dataIn_ = (p[12] & 0x80) != 0;
  lun_ = p[13];
  cdbLength_ = p[14];
  cdb_.fill(0);
  std::memcpy(cdb_.data(), p + 15, cdbLength_);
  data_.clear();
  sent_ = 0;
  // Only a data-out command waits for its data; data-in and no-data commands run at once.
  if (expected_ != 0 && !dataIn_) {
    phase_ = Phase::kDataOut;
  } else {
    Execute();
  }
  return {0, {}, kCbwBytes};
}

TransferResult MassStorage::BulkIn(uint32_t length) {
  // While halted, every IN transfer stalls until the host clears the endpoint.
  if (wedged_ || halted_) return Stall();
  if (phase_ == Phase::kDataIn) {
    if (sent_ == data_.size()) {
      // Less data than the command block announced and all of it sent: the endpoint halts,
      // and the status follows once the host has cleared it.
      halted_ = true;
      phase_ = Phase::kStatus;
      return Stall();
    }
    // Sends what the host asked for, up to the data left. If 36 bytes of data were announced as 96
    // and the host asks for 96, the count of 36 is short and the status comes next. If the host
    // asks for exactly 36, the next IN request finds nothing left and halts.
    const size_t count = std::min<size_t>(length, data_.size() - sent_);
    TransferResult r;
    r.dataIn.assign(data_.begin() + static_cast<ptrdiff_t>(sent_),
                    data_.begin() + static_cast<ptrdiff_t>(sent_ + count));
    sent_ += count;
    // A short transfer ends the data phase as well.
    if (sent_ == data_.size() && (sent_ == expected_ || count < length)) phase_ = Phase::kStatus;
    return r;
  }
  if (phase_ != Phase::kStatus) return Stall();
  TransferResult r;
  // Status block: signature, the command's tag echoed, residue, and status at byte 12.
  r.dataIn.assign(kCswBytes, 0);
  PutLe32(r.dataIn.data(), kCswSignature);
  PutLe32(r.dataIn.data() + 4, tag_);
  PutLe32(r.dataIn.data() + 8, residue_);
  r.dataIn[12] = cswStatus_;
  // Once the status is out, the next OUT transfer must be a command block.
  phase_ = Phase::kCommand;
  data_.clear();
  return r;
}

void MassStorage::Execute() {
  // lun_ was checked against units_.size() in BulkOut.
  Unit& unit = units_[lun_];
  const uint8_t direction = expected_ == 0 ? plat::kNoData : dataIn_ ? plat::kDataIn : plat::kDataOut;
  ScsiOutcome outcome = RunScsi(unit, {cdb_.data(), cdbLength_}, direction, expected_,
                                direction == plat::kDataOut ? std::span<const uint8_t>(data_) : std::span<const uint8_t>());
  cswStatus_ = outcome.good ? 0 : 1;
  if (dataIn_) {
    // Data-in is cut to the announced length, and the residue is what was not produced: expected
    // 96 with 36 bytes gives residue 60.
    data_ = Truncated(std::move(outcome.dataIn), expected_);
    sent_ = 0;
    residue_ = expected_ - static_cast<uint32_t>(data_.size());
    // A data-in command that announced no data goes straight to status.
    phase_ = expected_ == 0 ? Phase::kStatus : Phase::kDataIn;
  } else {
    // For data-out and no-data commands, the whole announced length counts as unprocessed when the
    // command failed.
    residue_ = outcome.good ? 0 : expected_;
    data_.clear();
    phase_ = Phase::kStatus;
  }
}

// Stores the first 18 bytes of the check-condition sense for the next REQUEST SENSE and returns a
// failed outcome with no data.
MassStorage::ScsiOutcome MassStorage::Fail(Unit& unit, const Sense& sense) {
  const plat::ScsiReply reply = CheckCondition(sense);
  std::memcpy(unit.sense.data(), reply.sense.data(), unit.sense.size());
  return {};
}

// The host fills out.dataIn. If it completed with status 0, the outcome is good. If it completed
// with any other status, the host's sense is stored. If it did not complete, ABORTED COMMAND is
// recorded.
MassStorage::ScsiOutcome MassStorage::Bridge(Unit& unit, std::span<const uint8_t> cdb, uint8_t direction,
                                             uint32_t length, std::span<const uint8_t> dataOut) {
  ScsiOutcome out;
  const plat::ScsiReply reply = host_->Scsi(unit.handle, cdb.data(), static_cast<uint8_t>(cdb.size()), direction,
                                            length, dataOut.empty() ? nullptr : dataOut.data(), out.dataIn);
  if (reply.completed && reply.scsiStatus == 0) {
    out.good = true;
    return out;
  }
  if (reply.completed) {
    std::memcpy(unit.sense.data(), reply.sense.data(), unit.sense.size());
    return {};
  }
  return Fail(unit, Sense{sense::kAbortedCommand, 0x00, 0x00});
}

// Sends READ CAPACITY(10), which returns 8 bytes: the last LBA and the block length, both
// big-endian. The result is the last LBA plus one, so 0x1FFFF gives 131072 blocks. Any failure
// returns 0 and leaves blockSize as it was.
uint32_t MassStorage::BlockCount(Unit& unit, uint32_t& blockSize) {
  const uint8_t cdb[10] = {0x25};
  std::vector<uint8_t> data;
  const plat::ScsiReply reply = host_->Scsi(unit.handle, cdb, sizeof cdb, plat::kDataIn, 8, nullptr, data);
  if (!reply.completed || reply.scsiStatus != 0 || data.size() != 8) return 0;
  blockSize = GetBe32(data.data() + 4);
  return GetBe32(data.data()) + 1;
}

MassStorage::ScsiOutcome MassStorage::SplitTransfer(Unit& unit, std::span<const uint8_t> cdb, bool write,
                                                    uint32_t length, std::span<const uint8_t> dataOut) {
  // The LBA is in bytes 2 to 5 and the block count in bytes 7 to 8; the block size comes from the
  // announced length divided by that count.
  const uint32_t address = GetBe32(cdb.data() + 2);
  const uint32_t count = GetBe16(cdb.data() + 7);
  // A zero count, or a length that is not a whole number of blocks, goes to the bridge unsplit.
  if (count == 0 || length % count != 0) return Bridge(unit, cdb, write ? plat::kDataOut : plat::kDataIn, length, dataOut);
  const uint32_t block = length / count;
  // Blocks per piece: 65536 / 2048 = 32. A block larger than 64 KiB still moves one at a time. A
  // 256-block read of 2048-byte blocks becomes 8 pieces.
  const uint32_t step = std::max<uint32_t>(1, kBridgeTransfer / block);
  ScsiOutcome all;
  std::array<uint8_t, 10> part{};
  std::copy(cdb.begin(), cdb.begin() + 10, part.begin());
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(step, count - done);
    PutBe32(part.data() + 2, address + done);
    PutBe16(part.data() + 7, static_cast<uint16_t>(n));
    // Each write piece carries its own slice of the gathered data; read pieces carry none.
    const auto chunk = write ? dataOut.subspan(static_cast<size_t>(done) * block, static_cast<size_t>(n) * block)
                             : std::span<const uint8_t>();
    ScsiOutcome one = Bridge(unit, part, write ? plat::kDataOut : plat::kDataIn, n * block, chunk);
    // The first failing piece ends the transfer, and data read so far is dropped. Bridge has
    // already stored its sense.
    if (!one.good) return one;
    all.dataIn.insert(all.dataIn.end(), one.dataIn.begin(), one.dataIn.end());
    done += n;
  }
  all.good = true;
  return all;
}

MassStorage::ScsiOutcome MassStorage::RunScsi(Unit& unit, std::span<const uint8_t> cdb, uint8_t direction,
                                              uint32_t length, std::span<const uint8_t> dataOut) {
  const bool cd = unit.kind == kUnitCdRom;
  // The peripheral device type in the answers built here is 5 for the CD-ROM unit and 0 otherwise;
  // `break` hands a command to the bridge.
  const uint8_t type = cd ? 0x05 : 0x00;
  ScsiOutcome ok;
  ok.good = true;
  switch (cdb[0]) {
    case 0x03: {  // REQUEST SENSE: the sense of the last failed command, once
      std::vector<uint8_t> data(unit.sense.begin(), unit.sense.end());
      // With no stored sense, a fixed-format "no sense" reply is built: response code 0x70 and
      // additional length 10. Clearing afterwards makes each sense reported once.
      if (data[0] == 0) {
        data[0] = 0x70;
        data[7] = 10;
      }
      unit.sense.fill(0);
      ok.dataIn = Truncated(std::move(data), cdb.size() > 4 ? cdb[4] : 0);
      return ok;
    }
    case 0x12:  // INQUIRY: the vital product data pages are the USB face's; the rest is the bridge's
      // Only the EVPD form is answered here, with the allocation length in bytes 3 to 4.
      if ((cdb[1] & 0x01) != 0) {
        const uint16_t allocation = GetBe16(cdb.data() + 3);
        if (cdb[2] == 0x00) {
          // Page 0 lists the two pages supported here, 0x00 and 0x80.
          ok.dataIn = Truncated({type, 0x00, 0, 2, 0x00, 0x80}, allocation);
          return ok;
        }
        if (cdb[2] == 0x80) {
          const std::string& serial = identity_.serial;
          // The serial is capped at 251 bytes so the page length fits one byte, giving 4 + 251 =
          // 255 bytes at most.
          const size_t n = std::min<size_t>(serial.size(), 251);
          std::vector<uint8_t> data = {type, 0x80, 0, static_cast<uint8_t>(n)};
          data.insert(data.end(), serial.begin(), serial.begin() + static_cast<ptrdiff_t>(n));
          ok.dataIn = Truncated(std::move(data), allocation);
          return ok;
        }
        return Fail(unit, kSenseBadCdbField);
      }
      break;
    case 0x1A:    // MODE SENSE(6) and (10): a header without pages; write protection in it
    case 0x5A: {
      bool protect = false;
      if (auto d = host_->DiskByNumber(disk_)) {
        const DiskState state = d->State();
        // Write protection comes from the disk's LUN attribute under the bridge LUN; an index
        // outside that list reads as not protected.
        protect = unit.bridgeLun < state.luns.size() && (state.luns[unit.bridgeLun].attribute & kAttrWriteProtect) != 0;
      }
      const uint8_t flags = protect ? 0x80 : 0x00;
      if (cdb[0] == 0x1A) {
        // The 6-byte-form header: data length 3, medium type 0, write-protect as bit 7 of the
        // device-specific byte, and no block descriptors.
        ok.dataIn = Truncated({3, 0, flags, 0}, cdb[4]);
      } else {
        // The 10-byte-form header: a two-byte data length of 6, with the flags at byte 3. Its
        // allocation length is in bytes 7 to 8.
        ok.dataIn = Truncated({0, 6, 0, flags, 0, 0, 0, 0}, GetBe16(cdb.data() + 7));
      }
      return ok;
    }
    case 0x1B:  // START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL, SYNCHRONIZE CACHE: nothing to do
    case 0x1E:
    case 0x35:
      return ok;
    case 0x43: {  // READ TOC: one data track over the whole unit
      if (!cd) break;
      uint32_t block = 0;
      // If capacity cannot be read, blocks is 0 and the lead-out sits at address 0.
      const uint32_t blocks = BlockCount(unit, block);
      const bool msf = (cdb[1] & 0x02) != 0;
      const uint8_t format = cdb[2] & 0x0F;
      auto address = [msf](uint8_t* p, uint32_t lba) { msf ? PutMsf(p, lba) : PutBe32(p, lba); };
      std::vector<uint8_t> data;
      if (format == 0) {
        // Format 0 gives track 1 as a data track (0x14) starting at 0, then the lead-out (0xAA) at
        // the end of the unit. With MSF and 1000 blocks, the lead-out is frame 1150, which is
        // 00:15:25.
        data = {0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 0, 0};
        address(data.data() + 8, 0);
        address(data.data() + 16, blocks);
      } else if (format == 1) {
        // Format 1 gives the first session: session 1, track 1 at address 0.
        data = {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0};
        address(data.data() + 8, 0);
      } else {
        return Fail(unit, kSenseBadCdbField);
      }
      ok.dataIn = Truncated(std::move(data), GetBe16(cdb.data() + 7));
      return ok;
    }
    case 0x46:  // GET CONFIGURATION: the current profile is a CD-ROM
      if (!cd) break;
      ok.dataIn = Truncated({0, 0, 0, 4, 0, 0, 0x00, 0x08}, GetBe16(cdb.data() + 7));
      return ok;
    case 0x4A:  // GET EVENT STATUS NOTIFICATION (polled): medium present, no change
      if (!cd) break;
      // Only the polled form is answered; an asynchronous request gets a bad-field check
      // condition.
      if ((cdb[1] & 0x01) == 0) return Fail(unit, kSenseBadCdbField);
      ok.dataIn = Truncated({0, 6, 0x04, 0x10, 0x00, 0x02, 0, 0}, GetBe16(cdb.data() + 7));
      return ok;
    case 0x28:  // READ(10) and WRITE(10) longer than the bridge takes at once
    case 0x2A:
      // Splitting applies only to a full 10-byte command with group byte 6 at zero, moving more
      // than 64 KiB. A 128 KiB read is split; a 64 KiB one goes whole.
      if (cdb.size() >= 10 && cdb[6] == 0 && length > kBridgeTransfer)
        return SplitTransfer(unit, cdb, cdb[0] == 0x2A, length, dataOut);
      break;
  }
  return Bridge(unit, cdb, direction, length, dataOut);
}

}  // namespace emu::usb
