/*
 * Turns each decoded wire command into a WireAnswer by acting on the emulated disk's state, unit
 * store and session. Execute is the entry point: it expires idle logins, has Run check the
 * transfer shape and dispatch to one handler per command, then records the session's last activity
 * and last error. Handlers build answers with In or Refuse and move 512-byte payloads through Seal
 * and Open. Changes to the persistent DiskState raise a dirty flag that TakeDirty reads and
 * clears.
 */
#include "Bridge.h"

#include <cstring>
#include <random>

#include "Bytes.h"
#include "Deploy/Deployment.h"
#include "Module/FingerprintModule.h"

namespace emu {

// A status of 2 marks the answer as failed; the sense carries the reason and the detail text
// explains it.
WireAnswer Refuse(const Sense& sense, std::string detail) {
  WireAnswer a;
  a.status = 2;
  a.sense = sense;
  a.detail = std::move(detail);
  return a;
}

Bridge::Bridge(DiskState& state, UnitStore& store, FingerprintModule& module, Clock now)
    : state_(state), store_(store), module_(module), now_(std::move(now)) {
  ResetSession();
}

bool Bridge::TakeDirty() {
  const bool d = dirty_;
  dirty_ = false;
  return d;
}

// firmwareState keeps only the low three bits of the stored firmware status, and idle time is
// counted from power-on until a first command arrives.
void Bridge::ResetSession() {
  session_ = Session{};
  session_.firmwareState = state_.firmwareStatus & 7;
  session_.poweredAt = now_();
  session_.lastActivity = session_.poweredAt;
}

void Bridge::PowerOn() { ResetSession(); }

// Only positive elapsed counts are added, divided by 1000 with the remainder dropped: 2500 counts
// add 2 seconds, 999 add none. The state is marked dirty even when nothing was added.
void Bridge::PowerOff() {
  const auto on = now_() - session_.poweredAt;
  if (on.count() > 0) state_.powerOnSeconds += static_cast<uint64_t>(on.count()) / 1000;
  dirty_ = true;
  ResetSession();
}

// The CD-ROM unit is always shown; public and secure units take turns, so opening the secure area
// hides the public units and shows the secure ones.
std::vector<uint8_t> Bridge::PresentedLuns() const {
  std::vector<uint8_t> luns;
  for (size_t i = 0; i < state_.luns.size(); ++i) {
    const uint8_t kind = state_.luns[i].Kind();
    const bool shown = kind == kUnitCdRom || (kind == kUnitPublic && !session_.secureOpen) ||
                       (kind == kUnitSecure && session_.secureOpen);
    if (shown) luns.push_back(static_cast<uint8_t>(i));
  }
  return luns;
}

// Mirrors PresentedLuns, except that a closed secure unit reports "not authorised" instead of
// appearing absent. A public unit while the secure area is open, an index past the table, and an
// unknown kind all report no unit.
bool Bridge::UnitAccessible(uint8_t lun, Sense& refusal) const {
  if (lun >= state_.luns.size()) {
    refusal = kSenseNoUnit;
    return false;
  }
  switch (state_.luns[lun].Kind()) {
    case kUnitSecure:
      if (!session_.secureOpen) {
        refusal = kSenseNotAuthorised;
        return false;
      }
      return true;
    case kUnitPublic:
      if (session_.secureOpen) {
        refusal = kSenseNoUnit;
        return false;
      }
      return true;
    case kUnitCdRom:
      return true;
    default:
      refusal = kSenseNoUnit;
      return false;
  }
}

// Runs before a command updates lastActivity, so the idle gap measured is the one since the
// previous command. A timeout of 0 keeps the login forever. Accounts are looked up by the same
// index as their login flag.
void Bridge::ExpireLogins() {
  const auto now = now_();
  for (size_t i = 0; i < session_.loggedIn.size(); ++i) {
    const uint32_t timeout = state_.accounts[i].timeoutSeconds;
    if (session_.loggedIn[i] && timeout != 0 &&
        now - session_.lastActivity > std::chrono::seconds(timeout)) {
      session_.loggedIn[i] = false;
    }
  }
}

// Each byte of the new data key comes from one random_device draw. The generation counter goes up
// and the unit store gets the key, and the cached status token is dropped.
void Bridge::NewKey() {
  std::random_device rd;
  for (auto& b : state_.dek) b = static_cast<uint8_t>(rd());
  ++state_.dekGeneration;
  store_.SetKey(state_.dek);
  session_.statusToken.reset();
  dirty_ = true;
}

// A negative expected value accepts any byte. Every byte after the expected ones, up to cdbLength,
// must be zero. Example: expected {0x28, -1} with cdbLength 10 needs byte 0 = 0x28, any byte 1,
// and bytes 2 to 9 zero. A length shorter than the list, or longer than the cdb array, fails.
bool Bridge::BlockIs(const WireCommand& c, std::initializer_list<int> expected) const {
  if (c.cdbLength < expected.size() || c.cdbLength > c.cdb.size()) return false;
  size_t i = 0;
  for (int e : expected) {
    if (e >= 0 && c.cdb[i] != static_cast<uint8_t>(e)) return false;
    ++i;
  }
  for (; i < c.cdbLength; ++i) {
    if (c.cdb[i] != 0) return false;
  }
  return true;
}

// Bytes 0 to 2 are compared with themselves, so they always match. Byte 14 must be 0x4F, the five
// named positions take the given values (negative meaning any), and every other byte must be zero.
bool Bridge::BufferBlockIs(const WireCommand& c, int byte3, int byte6, int byte8, int byte12,
                           int byte13) const {
  return c.cdbLength == 16 && BlockIs(c, {c.cdb[0], c.cdb[1], c.cdb[2], byte3, 0, 0, byte6, 0,
                                          byte8, 0, 0, 0, byte12, byte13, 0x4F, 0});
}

WireAnswer Bridge::In(std::vector<uint8_t> data, std::string detail) const {
  WireAnswer a;
  a.dataIn = std::move(data);
  a.detail = std::move(detail);
  return a;
}

// The signature goes into bytes 508 to 511 before enciphering, so it travels inside the
// ciphertext. Encryption applies only when the caller asks for it and the disk has payload
// encryption on.
std::vector<uint8_t> Bridge::Seal(std::array<uint8_t, 512> payload, bool encrypt) const {
  if (!directives_.dropSignature) PutLe32(payload.data() + 508, deploy::Get().payloadSignature);
  if (encrypt && state_.payloadEncryption) EncipherPayload(Mode(), payload);
  return std::vector<uint8_t>(payload.begin(), payload.end());
}

// Undoes Seal in reverse order: it deciphers first, then checks the signature. It fails on any
// data-out size other than 512, on a failed decipher, or on a signature mismatch.
std::optional<std::array<uint8_t, 512>> Bridge::Open(const WireCommand& c, bool encrypted,
                                                     bool needSignature) const {
  std::array<uint8_t, 512> p{};
  if (c.dataOut.size() != p.size()) return std::nullopt;
  std::memcpy(p.data(), c.dataOut.data(), p.size());
  if (encrypted && state_.payloadEncryption && !DecipherPayload(Mode(), p)) return std::nullopt;
  if (needSignature && GetLe32(p.data() + 508) != deploy::Get().payloadSignature)
    return std::nullopt;
  return p;
}

// The directives hold only for this command and are cleared afterwards, so none carry over to the
// next one. A good answer clears lastError.
WireAnswer Bridge::Execute(Cmd cmd, const WireCommand& command, const Directives& directives) {
  directives_ = directives;
  ExpireLogins();
  WireAnswer answer = Run(cmd, command);
  session_.lastActivity = now_();
  session_.lastError = answer.Good() ? Sense{} : answer.sense;
  directives_ = Directives{};
  return answer;
}

namespace {
// For data-out, the bytes actually sent must also equal the declared length.
bool TransferIs(const WireCommand& c, uint8_t direction, uint32_t length) {
  return c.direction == direction && c.length == length &&
         (direction != kDirOut || c.dataOut.size() == length);
}
}  // namespace

// Commands absent from the shape table have variable transfers that their handlers check. All of
// them still pass the generic data-out size check below.
WireAnswer Bridge::Run(Cmd cmd, const WireCommand& c) {
  // The transfer each fixed-size command takes.
  struct Shape {
    uint8_t direction;
    uint32_t length;
  };
  auto shape = [](Cmd k) -> std::optional<Shape> {
    switch (k) {
      case Cmd::kPrivateInquiry: return Shape{kDirIn, 64};
      case Cmd::kPrivateInquiryLong:
      case Cmd::kNvramIdentity:
      case Cmd::kPortId2: return Shape{kDirIn, 128};
      case Cmd::kForceRom:
      case Cmd::kHardwareReset: return Shape{kDirNone, 0};
      case Cmd::kMediaConfigRead:
      case Cmd::kVcdRead:
      case Cmd::kDataAreaRead:
      case Cmd::kHiddenRead:
      case Cmd::kFwVersion:
      case Cmd::kPsnRead:
      case Cmd::kBaseInfoRead:
      case Cmd::kChallenge:
      case Cmd::kDeviceId:
      case Cmd::kTotalCapacity:
      case Cmd::kMaxPartition:
      case Cmd::kLunTableRead:
      case Cmd::kLunNumber:
      case Cmd::kVisibilityRead:
      case Cmd::kUserInfoRead:
      case Cmd::kRootInfoRead:
      case Cmd::kPowerOnTime:
      case Cmd::kTransparentRead:
      case Cmd::kLockStatus:
      case Cmd::kErrorStatus:
      case Cmd::kModuleStatus: return Shape{kDirIn, 512};
      case Cmd::kVcdWrite:
      case Cmd::kDataAreaWrite:
      case Cmd::kHiddenWrite:
      case Cmd::kPsnWrite:
      case Cmd::kBaseInfoWrite:
      case Cmd::kHandshake:
      case Cmd::kLunTableWrite:
      case Cmd::kEncryptionModeWrite:
      case Cmd::kDataKeyGenerate:
      case Cmd::kVerifyPassword:
      case Cmd::kLogin:
      case Cmd::kLogout:
      case Cmd::kUserSettingsWrite:
      case Cmd::kChangePassword:
      case Cmd::kResetPassword:
      case Cmd::kSwitch:
      case Cmd::kLed:
      case Cmd::kReset:
      case Cmd::kProductFlag:
      case Cmd::kModuleSwitch: return Shape{kDirOut, 512};
      default: return std::nullopt;
    }
  };
  if (const auto s = shape(cmd); s && !TransferIs(c, s->direction, s->length)) {
    return Refuse(kSenseBadLength, "transfer does not fit the command");
  }
  if (c.direction == kDirOut && c.dataOut.size() != c.length) {
    return Refuse(kSenseBadLength, "data-out length does not match");
  }

  switch (cmd) {
    case Cmd::kTestUnitReady: return In({});
    case Cmd::kInquiry: return Inquiry(c);
    case Cmd::kReadCapacity: return ReadCapacity(c);
    case Cmd::kRead10:
    case Cmd::kWrite10:
    case Cmd::kVendorRead:
    case Cmd::kVendorWrite: return Sectors(c, cmd);
    case Cmd::kPrivateInquiry: return PrivateInquiry(c, false);
    case Cmd::kPrivateInquiryLong: return PrivateInquiry(c, true);
    case Cmd::kNvramIdentity:
    case Cmd::kPortId2: return NvramIdentity(c, cmd);
    case Cmd::kForceRom: return ForceRom(c);
    case Cmd::kHardwareReset: return HardwareReset(c);
    case Cmd::kMediaConfigRead: return MediaConfigRead(c);
    case Cmd::kNvramWrite: return NvramConfig(c, true);
    case Cmd::kNvramRead: return NvramConfig(c, false);
    case Cmd::kVcdWrite: return VirtualCd(c, true);
    case Cmd::kVcdRead: return VirtualCd(c, false);
    case Cmd::kDataAreaWrite: return DataArea(c, true);
    case Cmd::kDataAreaRead: return DataArea(c, false);
    case Cmd::kRawRead: return Raw(c, false);
    case Cmd::kRawWrite: return Raw(c, true);
    case Cmd::kHiddenWrite: return HiddenWrite(c);
    case Cmd::kHiddenRead: return HiddenRead(c);
    case Cmd::kDekSet: return DekSet(c);
    case Cmd::kStatusRead: return StatusRead(c);
    case Cmd::kFwVersion: return FirmwareVersion(c);
    case Cmd::kPsnWrite: return PsnWrite(c);
    case Cmd::kPsnRead: return PsnRead(c);
    case Cmd::kBaseInfoWrite: return BaseInfoWrite(c);
    case Cmd::kBaseInfoRead: return BaseInfoRead(c);
    case Cmd::kChallenge: return Challenge(c);
    case Cmd::kHandshake: return Handshake(c);
    case Cmd::kDeviceId:
    case Cmd::kTotalCapacity:
    case Cmd::kMaxPartition:
    case Cmd::kLunNumber:
    case Cmd::kPowerOnTime: return SimpleRead(c, cmd);
    case Cmd::kLunTableWrite: return LunTableWrite(c);
    case Cmd::kLunTableRead: return LunTableRead(c);
    case Cmd::kEncryptionModeWrite: return EncryptionModeWrite(c);
    case Cmd::kVisibilityRead: return VisibilityRead(c);
    case Cmd::kDataKeyGenerate: return DataKeyGenerate(c);
    case Cmd::kUserInfoRead: return UserInfoRead(c, 0);
    case Cmd::kRootInfoRead: return UserInfoRead(c, 1);
    case Cmd::kVerifyPassword:
    case Cmd::kLogin:
    case Cmd::kLogout:
    case Cmd::kChangePassword:
    case Cmd::kResetPassword: return Password(c, cmd);
    case Cmd::kUserSettingsWrite: return UserSettingsWrite(c);
    case Cmd::kSwitch: return Switch(c);
    case Cmd::kLed: return Led(c);
    case Cmd::kReset: return SoftReset(c);
    case Cmd::kProductFlag: return ProductFlag(c);
    case Cmd::kTransparentRead: return TransparentRead(c);
    case Cmd::kTransparentWrite: return TransparentWrite(c);
    case Cmd::kModuleSwitch: return ModuleSwitch(c);
    case Cmd::kLockStatus: return LockStatus(c);
    case Cmd::kErrorStatus: return ErrorStatus(c);
    case Cmd::kModuleStatus: return ModuleStatus(c);
    case Cmd::kUnknown:
    case Cmd::kCount: break;
  }
  // kUnknown and kCount break out of the switch and end here as an unsupported opcode.
  return Refuse(kSenseBadOpcode, "unknown command");
}

}  // namespace emu
