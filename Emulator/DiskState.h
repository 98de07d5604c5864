// Everything an emulated disk keeps across power cycles: its identity, its unit table, its
// accounts, its hidden block and key, its configuration areas, and the emulator's own options
// for it. Saved as bridge.json in the disk's state folder.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

// Unit kinds, the low four bits of a unit's attribute word.
enum UnitKind : uint8_t {
  kUnitCdRom = 1,
  kUnitPublic = 2,
  kUnitSecure = 4,
  kUnitHidden = 8,
};
constexpr uint32_t kAttrAltAddressing = 1u << 8;  // sector commands carry 0x10 in byte 1
constexpr uint32_t kAttrWriteProtect = 1u << 9;
constexpr size_t kMaxUnits = 6;
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kCdBlockSize = 2048;

struct LunEntry {
  uint32_t start = 0;    // in 512-byte sectors from the start of the medium
  uint32_t sectors = 0;  // in 512-byte sectors, also for the CD-ROM unit
  uint32_t attribute = 0;
  uint8_t Kind() const { return static_cast<uint8_t>(attribute & 0x0F); }
};

struct UserAccount {
  std::string name;                   // at most 32 bytes
  std::array<uint8_t, 32> password{};  // the field as the host sends it, zero-padded
  uint32_t validity = 0;
  uint32_t timeoutSeconds = 0;        // 0: no idle timeout
  uint32_t maxErrors = 10;            // 0: no limit
  uint32_t errorCount = 0;            // wrong passwords since the last good one
  std::array<uint8_t, 32> reserved{};  // record bytes 20-51, kept for the host
  std::array<uint8_t, 32> hint{};
  std::array<uint8_t, 32> initText{};
};

struct BaseInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string vendorText;   // at most 8
  std::string productText;  // at most 16
  std::string serialText;   // at most 20
};

struct DiskState {
  // Identity.
  uint32_t deviceId = 0;
  uint16_t firmwareVersion = 0;  // legacy payload cipher when at most 0x0608
  uint8_t firmwareStatus = 0;    // the status byte of the private inquiry (state in bits 0-2)
  uint8_t romFirmwareState = 0;  // the state after a forced boot from ROM
  uint16_t productId = 0;        // bytes 0-1 of the private inquiry
  std::array<uint8_t, 20> psn{};
  BaseInfo base;
  std::string inquiryVendor;    // standard INQUIRY, 8 characters
  std::string inquiryProduct;   // 16 characters
  std::string inquiryRevision;  // 4 characters
  std::string serial;           // the storage descriptor's serial text
  uint32_t portId = 0;

  // Medium and units.
  uint64_t mediumSectors = 0;
  std::vector<LunEntry> luns;
  std::array<uint8_t, 84> encryptionModes{};
  uint32_t maxPartitionSectors = 0;

  // Security.
  std::array<UserAccount, 2> accounts;  // [0] the user, [1] root
  std::array<uint8_t, 508> hidden{};
  std::array<uint8_t, 32> dek{};
  uint32_t dekGeneration = 0;
  uint32_t dataKeyValue = 0;  // the value of the last data-key generation

  // Device control.
  uint8_t productFlag = 0;
  uint64_t powerOnSeconds = 0;  // accumulated over earlier sessions
  // NVRAM configuration areas by selector pair (first << 8 | second).
  std::map<uint16_t, std::vector<uint8_t>> nvram;
  // Media configuration blocks by index (512 bytes each; absent ones read as zeros).
  std::map<uint8_t, std::vector<uint8_t>> mediaConfig;
  std::array<uint8_t, 128> nvramIdentity{};

  // Emulator options.
  bool payloadEncryption = true;         // false: payloads travel in clear both ways
  bool transparentReadEncrypted = false;  // true: transparent reads are enciphered
  bool dekNeedsStatusToken = true;       // key set must carry the status value just read
  uint32_t reenumerateMs = 500;          // how long the units are gone after a switch or reset
  uint8_t dataAreas = 4;                 // data areas 0 .. dataAreas-1 exist
};

// What tells one disk from another: the device id, the serial text (storage descriptor and base
// information) and the PSN. The host's per-disk claim is keyed on serial and device id.
struct DiskIdentity {
  uint32_t deviceId = 0;
  std::string serial;  // 20 characters
  std::string psn;     // 20 characters
};

// The identity of disk `index` (1, 2, ...) of a test bench: the same on every run.
DiskIdentity FixedIdentity(uint32_t index);
// A new identity drawn at random, so that disks of unrelated state folders do not share one.
DiskIdentity RandomIdentity();

// A factory-new disk with the given identity; without one, FixedIdentity(index).
DiskState FactoryState(uint32_t index, const DiskIdentity& identity);
DiskState FactoryState(uint32_t index);
// The factory-new disk `index` of a daemon's state folder: a random identity unless `fixed`.
DiskState NewDiskState(uint32_t index, bool fixed);

// JSON text of the state and back. Parse answers false with a message when the text is not a
// state this version wrote, or a value is out of range.
std::string StateToJson(const DiskState& state);
bool StateFromJson(const std::string& text, DiskState& state, std::string& error);

// The LUN table with the start sectors laid end to end from sector 0, as the bridge stores it.
void LayOutUnits(std::vector<LunEntry>& luns);

}  // namespace emu
