// One emulated disk as a USB mass-storage device: its descriptors, the standard and class control
// requests, the Bulk-Only Transport on one bulk IN and one bulk OUT endpoint, and the SCSI units
// as LUNs. Every command the bridge knows goes to the host's model of the disk; the device only
// adds what a USB storage device answers itself (the sense of the last failed command, mode pages,
// the CD-ROM unit's table of contents and profile) and splits transfers longer than the bridge
// takes.
//
// One device object serves one attachment; the units are those the disk presents when it is made.
// Not thread-safe: one connection drives it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Host.h"
#include "UsbIpWire.h"

namespace emu::usb {

constexpr uint8_t kBulkInEndpoint = 1;   // 0x81
constexpr uint8_t kBulkOutEndpoint = 2;  // 0x02
constexpr uint16_t kBulkMaxPacket = 512;
constexpr uint32_t kCbwBytes = 31;
constexpr uint32_t kCswBytes = 13;
constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
// The longest data phase a command block may announce.
constexpr uint32_t kMaxDataPhase = 1u << 20;

struct DeviceIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdDevice = 0;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

DeviceIdentity IdentityOf(const DiskState& state);
std::vector<uint8_t> DeviceDescriptor(const DeviceIdentity& identity);
std::vector<uint8_t> ConfigurationDescriptor();
// String descriptor `index` (0: the language list); empty when there is none.
std::vector<uint8_t> StringDescriptor(const DeviceIdentity& identity, uint8_t index);

struct SetupPacket {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};
SetupPacket DecodeSetup(std::span<const uint8_t, 8> bytes);

// How one transfer ended: a USB/IP completion status and, for IN, the bytes that came.
struct TransferResult {
  int32_t status = 0;
  std::vector<uint8_t> dataIn;
  uint32_t taken = 0;  // OUT: the bytes taken
};

class MassStorage {
 public:
  // The disk's units as they are presented now, LUN 0 upwards in the bridge's order.
  MassStorage(std::shared_ptr<Host> host, uint32_t disk);
  ~MassStorage();
  MassStorage(const MassStorage&) = delete;
  MassStorage& operator=(const MassStorage&) = delete;

  const DeviceIdentity& Identity() const { return identity_; }
  size_t LunCount() const { return units_.size(); }
  // No command is under way: the last command block's status has gone out.
  bool Idle() const { return phase_ == Phase::kCommand; }

  TransferResult Control(const SetupPacket& setup, std::span<const uint8_t> dataOut);
  TransferResult BulkOut(std::span<const uint8_t> data);
  TransferResult BulkIn(uint32_t length);

 private:
  struct Unit {
    uint64_t handle = 0;
    uint8_t bridgeLun = 0;
    uint8_t kind = 0;
    std::array<uint8_t, 18> sense{};  // of the last failed command; key 0 when none
  };
  enum class Phase { kCommand, kDataOut, kDataIn, kStatus };
  struct ScsiOutcome {
    bool good = false;
    std::vector<uint8_t> dataIn;
  };

  void Execute();
  ScsiOutcome RunScsi(Unit& unit, std::span<const uint8_t> cdb, uint8_t direction, uint32_t length,
                      std::span<const uint8_t> dataOut);
  ScsiOutcome Bridge(Unit& unit, std::span<const uint8_t> cdb, uint8_t direction, uint32_t length,
                     std::span<const uint8_t> dataOut);
  ScsiOutcome SplitTransfer(Unit& unit, std::span<const uint8_t> cdb, bool write, uint32_t length,
                            std::span<const uint8_t> dataOut);
  ScsiOutcome Fail(Unit& unit, const Sense& sense);
  uint32_t BlockCount(Unit& unit, uint32_t& blockSize);
  void Reset();

  std::shared_ptr<Host> host_;
  uint32_t disk_;
  DeviceIdentity identity_;
  std::vector<Unit> units_;
  uint8_t configuration_ = 0;

  Phase phase_ = Phase::kCommand;
  uint32_t tag_ = 0;
  uint32_t expected_ = 0;  // the data phase the command block announced
  bool dataIn_ = false;
  uint8_t lun_ = 0;
  std::array<uint8_t, 16> cdb_{};
  uint8_t cdbLength_ = 0;
  std::vector<uint8_t> data_;  // data-out gathered, or data-in to send
  size_t sent_ = 0;
  uint32_t residue_ = 0;
  uint8_t cswStatus_ = 0;
  bool halted_ = false;  // the bulk IN endpoint is halted until the host clears it
  bool wedged_ = false;  // a command block that was no command block: only a reset helps
};

}  // namespace emu::usb
