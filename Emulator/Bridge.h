// The USB-to-SATA bridge of one emulated disk: it decodes the vendor and standard command blocks,
// checks them as the host builds them, keeps the users, the unit table, the hidden block and the
// data-encryption key, relays the transparent channel to the fingerprint module and moves sectors
// between the host and the unit images.
//
// Not thread-safe: the disk that owns it serialises the calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Commands.h"
#include "DiskState.h"
#include "PayloadCipher.h"
#include "UnitStore.h"

namespace emu {

class FingerprintModule;

using Clock = std::function<std::chrono::milliseconds()>;

// What the bridge forgets at power loss and reset.
struct Session {
  std::array<bool, 2> loggedIn{};
  std::chrono::milliseconds lastActivity{0};
  std::optional<std::array<uint8_t, 32>> challenge;  // in the order the answer carried it
  bool handshakeDone = false;
  std::optional<uint32_t> statusToken;  // the status value handed out last
  bool secureOpen = false;
  uint8_t led = 0;
  uint8_t firmwareState = 0;  // low three bits of the firmware status
  Sense lastError;            // of the previous command, for the error-status read
  std::chrono::milliseconds poweredAt{0};
};

// How one command is to be disturbed (fault injection).
struct Directives {
  bool dropSignature = false;  // the answer's payload signature is left out
};

class Bridge {
 public:
  Bridge(DiskState& state, UnitStore& store, FingerprintModule& module, Clock now);

  // Runs one command. The caller has classified it; `cmd` is Classify(command.cdb).
  WireAnswer Execute(Cmd cmd, const WireCommand& command, const Directives& directives);

  // Power from the USB port.
  void PowerOn();
  void PowerOff();

  const Session& session() const { return session_; }
  // Whether a command changed what bridge.json holds since the last call.
  bool TakeDirty();
  // The LUN numbers the bridge presents now, in LUN order.
  std::vector<uint8_t> PresentedLuns() const;
  PayloadMode Mode() const { return ModeForFirmware(state_.firmwareVersion); }

 private:
  // Checks and helpers (Bridge.cpp).
  bool BlockIs(const WireCommand& c, std::initializer_list<int> expected) const;
  WireAnswer Run(Cmd cmd, const WireCommand& c);
  WireAnswer In(std::vector<uint8_t> data, std::string detail = {}) const;
  std::vector<uint8_t> Seal(std::array<uint8_t, 512> payload, bool encrypt) const;
  // Deciphers a 512-byte data-out payload; nullopt when the signature is required and missing.
  std::optional<std::array<uint8_t, 512>> Open(const WireCommand& c, bool encrypted,
                                               bool needSignature) const;
  bool BufferBlockIs(const WireCommand& c, int byte3 = 0, int byte6 = 0, int byte8 = 1,
                     int byte12 = 0, int byte13 = 0) const;
  void ExpireLogins();
  void ResetSession();
  void NewKey();
  bool UnitAccessible(uint8_t lun, Sense& refusal) const;

  // Identity and device control (BridgeIdentity.cpp).
  WireAnswer Inquiry(const WireCommand& c);
  WireAnswer PrivateInquiry(const WireCommand& c, bool longForm);
  WireAnswer NvramIdentity(const WireCommand& c, Cmd cmd);
  WireAnswer FirmwareVersion(const WireCommand& c);
  WireAnswer PsnWrite(const WireCommand& c);
  WireAnswer PsnRead(const WireCommand& c);
  WireAnswer BaseInfoWrite(const WireCommand& c);
  WireAnswer BaseInfoRead(const WireCommand& c);
  WireAnswer Challenge(const WireCommand& c);
  WireAnswer Handshake(const WireCommand& c);
  WireAnswer SimpleRead(const WireCommand& c, Cmd cmd);
  WireAnswer Led(const WireCommand& c);
  WireAnswer SoftReset(const WireCommand& c);
  WireAnswer ProductFlag(const WireCommand& c);
  WireAnswer DataKeyGenerate(const WireCommand& c);
  WireAnswer ForceRom(const WireCommand& c);
  WireAnswer HardwareReset(const WireCommand& c);
  WireAnswer MediaConfigRead(const WireCommand& c);
  WireAnswer NvramConfig(const WireCommand& c, bool write);

  // Users, switching, hidden block and key (BridgeSecurity.cpp).
  WireAnswer UserInfoRead(const WireCommand& c, size_t account);
  WireAnswer Password(const WireCommand& c, Cmd cmd);
  WireAnswer UserSettingsWrite(const WireCommand& c);
  WireAnswer Switch(const WireCommand& c);
  WireAnswer LockStatus(const WireCommand& c);
  WireAnswer HiddenWrite(const WireCommand& c);
  WireAnswer HiddenRead(const WireCommand& c);
  WireAnswer StatusRead(const WireCommand& c);
  WireAnswer DekSet(const WireCommand& c);

  // Units and sectors (BridgeUnits.cpp).
  WireAnswer ReadCapacity(const WireCommand& c);
  WireAnswer Sectors(const WireCommand& c, Cmd cmd);
  WireAnswer Raw(const WireCommand& c, bool write);
  WireAnswer VirtualCd(const WireCommand& c, bool write);
  WireAnswer DataArea(const WireCommand& c, bool write);
  WireAnswer LunTableRead(const WireCommand& c);
  WireAnswer LunTableWrite(const WireCommand& c);
  WireAnswer EncryptionModeWrite(const WireCommand& c);
  WireAnswer VisibilityRead(const WireCommand& c);

  // Transparent channel (BridgeChannel.cpp).
  WireAnswer TransparentWrite(const WireCommand& c);
  WireAnswer TransparentRead(const WireCommand& c);
  WireAnswer ModuleSwitch(const WireCommand& c);
  WireAnswer ModuleStatus(const WireCommand& c);
  WireAnswer ErrorStatus(const WireCommand& c);

  DiskState& state_;
  UnitStore& store_;
  FingerprintModule& module_;
  Clock now_;
  Session session_;
  Directives directives_;
  bool dirty_ = false;
};

// Answers for the handlers.
WireAnswer Refuse(const Sense& sense, std::string detail);

}  // namespace emu
