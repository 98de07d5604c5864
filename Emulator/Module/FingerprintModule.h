// The emulated fingerprint module: the device that sits behind the bridge and answers the packet
// protocol carried by the transparent channel.
//
// What reaches the module
// -----------------------
// The bridge owns the vendor command blocks and the payload cipher. It hands the module clear bytes
// only, and it calls the module for four things:
//
//   * module connect / disconnect (3B 03 05, payload AA 55 = connect, 55 AA = disconnect; the host's
//     software-state switch uses the same command) -> OnConnect() / OnDisconnect().
//   * the module status probe (3C 06 05 ... byte 8 = 1) -> ProbeReady(); the bridge puts the answer
//     into bit 3 of byte 0 of the probe block it returns (1 = ready). The probe is answered whether
//     or not the module is connected: the host probes before it connects.
//   * transparent write (3B 02 05, 512/1 024/1 536 bytes) -> OnTransparentWrite() with the whole
//     deciphered data block, unchanged. The host's fingerprint layer frames that block as
//         0-1  request length L, big-endian      2-3  expected response length R, big-endian
//         4..  the request packet (L bytes)      rest zero
//     and the module reads L and R from it: the four-byte header IS part of what the module gets.
//     Two other block forms exist and are recognised by their first two bytes (a header's first
//     byte is at most 0x06, so they cannot be confused with one):
//         55 AA ...  a bare request packet without the header (the library's single-block export);
//                    the module takes L and R from its own command table.
//         FF 0E ...  the bridge-side hand-over notice; it is recorded in the trace and not answered.
//   * transparent read (3C 01 05, 512 bytes in) -> OnTransparentRead(). It returns the next answer
//     at the start of a zero-filled 512-byte block (the answer's own length, CRC included, is fixed
//     per command; bytes after it are zero). When there is no answer to give - the module is still
//     working, waiting for a finger, has nothing pending, is switched off the channel or is rebooting
//     - it returns the no-answer marker 00 D0 00 01 followed by zeros. Each answer is delivered once:
//     the read that returns it consumes it, so an enrolment's progress reports arrive one per read.
//
// Answers: 0-1 sync 55 AA, 2 = 0x00, 3 = command echo, 4 = verdict on the request (kVerdict...),
// 5 = status (kStatus...; for GetFPErrorCount the wrong-entry count), data, CRC-16/XMODEM over all
// preceding bytes, high byte first. A request that fails its CRC or is malformed is not executed:
// its answer carries the verdict and kStatusRejected.
//
// Ordering: the host matches answers to requests by order only, so every new request abandons a
// running enrolment or verification and drops answers that were not yet read.
//
// Time: the module never sleeps and owns no thread. It reads the time from Options::now (a steady
// millisecond clock; tests inject their own) whenever it is called, and everything that happens
// "over time" (progress reports, slow answers, reboot) is worked out lazily at that moment.
//
// Thread safety: every member function may be called from any thread; calls are serialised inside.
// The trace sink is called with that lock held and must not call back into the module.
//
// Secrets: the PIN and the key block never appear in Describe(), in the trace, or in the texts of
// DescribeWriteBlock()/DescribeReadBlock(); the state bytes of SaveState() do hold them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace emu {

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR ("123456789" -> 0x31C3).
uint16_t Crc16Xmodem(const uint8_t* data, size_t length);

using TransparentBlock = std::array<uint8_t, 512>;
inline constexpr std::array<uint8_t, 4> kNoAnswerMarker{0x00, 0xD0, 0x00, 0x01};
inline constexpr size_t kFingerprintSlots = 8;
inline constexpr size_t kSlotNameBytes = 28;
inline constexpr size_t kPinFieldBytes = 17;
inline constexpr size_t kModuleIdBytes = 64;
inline constexpr size_t kKeyBlockBytes = 64;

// Command codes.
namespace fpcmd {
enum : uint8_t {
  kGetModuleStatus = 0x01,
  kGetPermissionState = 0x02,
  kVerifyPin = 0x03,
  kChangePin = 0x04,
  kEnroll = 0x05,
  kVerifyFingerprint = 0x06,
  kCancel = 0x07,
  kGetFingerprintList = 0x08,
  kRenameFingerprint = 0x09,
  kDeleteFingerprint = 0x0A,
  kGetDek = 0x0B,
  kFormat = 0x0C,
  kGetErrorCount = 0x0D,
  kSetFpId = 0x0E,
  kGetFpId = 0x0F,
  kUpgradeRequest = 0x10,
  kGetFirmwareVersion = 0x11,
  kSendUpgradeInfo = 0x12,
  kSendUpdateData = 0x13,
  kReboot = 0x14,
  kRedLedBlink = 0x15,
  kRedLedOff = 0x16,
  kForceIdle = 0x17,
  kCalibrationTest = 0x18,
  kInlineFingerTest = 0x19,
  kGreenLedOn = 0x1B,
  kGreenLedOff = 0x1C,
  kBlueLedOff = 0x1D,
  kBlueLedOn = 0x1E,
};
}  // namespace fpcmd

// Byte 4 of an answer: what the module made of the request it received.
inline constexpr uint8_t kVerdictOk = 0x00;
inline constexpr uint8_t kVerdictBadCrc = 0x01;
inline constexpr uint8_t kVerdictMalformed = 0x02;   // sync, lengths or parameters out of shape
inline constexpr uint8_t kVerdictUnknownCommand = 0x03;

// Byte 5 of an answer.
inline constexpr uint8_t kStatusOk = 0;
inline constexpr uint8_t kStatusNotAuthorised = 1;  // also: verification with no fingerprint enrolled
inline constexpr uint8_t kStatusProgress = 2;       // enrolment sampling; verification: no match;
                                                    // rename/delete: the slot is empty; PIN: locked
inline constexpr uint8_t kStatusFailed = 3;         // wrong PIN, bad parameter, bad enrolment sample,
                                                    // upgrade step out of order
inline constexpr uint8_t kStatusNoFreeSlot = 4;     // enrolment with all eight slots taken
inline constexpr uint8_t kStatusRejected = 0xFF;    // request not executed (see the verdict)

enum class LedState : uint8_t { kOff = 0, kOn = 1, kBlink = 2 };

struct FingerprintModuleOptions {
  // Steady time in milliseconds; default: std::chrono::steady_clock.
  std::function<std::chrono::milliseconds()> now;
  // Fills a buffer with random bytes (key block); default: std::random_device.
  std::function<void(uint8_t*, size_t)> random;
  // The PIN after a format; empty: deploy::Get().factoryPassword, read at each format.
  // At most kPinFieldBytes bytes are used.
  std::string factoryPin;
  unsigned enrollSamples = 5;                        // good touches per enrolment
  std::chrono::milliseconds touchInterval{600};      // between two enrolment touches
  std::chrono::milliseconds verifyDelay{500};        // from the verification request to the touch
  std::chrono::milliseconds commandDelay{0};         // before any other answer is ready
  std::chrono::milliseconds formatDelay{300};        // before the answer to a format is ready
  std::chrono::milliseconds rebootTime{1000};        // not ready after a reboot command
  unsigned pinTryLimit = 10;                         // wrong PINs before the PIN locks; 0 = never
  // When no touch is scripted: true = every enrolment touch is good and a verification matches
  // the lowest enrolled slot; false = the module waits until a touch is scripted.
  bool autoTouch = true;
  uint16_t firmwareVersion = 0x0100;                 // version of a new module
};

// kCompletion: the next enrolment's completion answer only (the fingerprint is stored all the same).
enum class CrcFault { kNone, kOnce, kAlways, kCompletion };

struct FingerprintFaults {
  CrcFault responseCrc = CrcFault::kNone;  // flip the CRC of the next answer / of every answer /
                                           // of the next enrolment completion
  bool neverAnswers = false;               // requests are swallowed unexecuted; reads give the marker
  unsigned slowPolls = 0;                  // each answer is withheld for this many reads ...
  std::chrono::milliseconds slowDelay{0};  // ... and until this long after it became ready
  unsigned notReadyProbes = 0;             // the next this-many readiness probes report "not ready"
  bool neverReady = false;                 // every readiness probe reports "not ready"
  // The next request with this command code (0: none) is not carried out and is answered with
  // `refuseStatus`; the fault is then spent.
  uint8_t refuseCommand = 0;
  uint8_t refuseStatus = 3;
  // One-time faults of the next request, whatever its command: swallowed unexecuted, refused with
  // `refuseStatus`, or answered only after `slowNextPolls` reads. Each is spent by that request.
  bool swallowNext = false;
  bool refuseNext = false;
  unsigned slowNextPolls = 0;
};

enum class ModuleActivity { kIdle, kEnrolling, kVerifying };

struct SlotView {
  bool occupied = false;
  std::string name;
};

// What tests and the daemon may look at; holds no secret.
struct FingerprintModuleView {
  bool connected = false;
  bool ready = false;
  bool pinVerified = false;
  bool pinLocked = false;
  uint8_t wrongPinCount = 0;
  std::array<SlotView, kFingerprintSlots> slots;
  std::array<uint8_t, kModuleIdBytes> moduleId{};
  LedState red = LedState::kOff;
  LedState green = LedState::kOff;
  LedState blue = LedState::kOff;
  uint16_t firmwareVersion = 0;
  ModuleActivity activity = ModuleActivity::kIdle;
  unsigned enrollProgress = 0;   // percent of the running enrolment
  size_t pendingAnswers = 0;     // answers produced and not yet read
  unsigned handOverNotices = 0;  // FF 0E blocks seen since power-on
};

class FingerprintModule {
 public:
  explicit FingerprintModule(FingerprintModuleOptions options = {});
  ~FingerprintModule();
  FingerprintModule(FingerprintModule&&) noexcept;
  FingerprintModule& operator=(FingerprintModule&&) noexcept;
  FingerprintModule(const FingerprintModule&) = delete;
  FingerprintModule& operator=(const FingerprintModule&) = delete;

  // --- Channel (called by the bridge) ---
  void OnConnect();
  // Gives the module back to the bridge: running work is abandoned, unread answers are dropped and
  // the PIN must be verified again.
  void OnDisconnect();
  // The readiness bit of the status probe. Counts as one probe for FingerprintFaults::notReadyProbes.
  bool ProbeReady();
  // The deciphered transparent-write block (see the file comment). Any length and content is
  // accepted; nothing outside [data, data + length) is read.
  void OnTransparentWrite(const uint8_t* data, size_t length);
  // The block a transparent read hands back.
  TransparentBlock OnTransparentRead();

  // --- Scripting (test hooks; the daemon's "finger" commands) ---
  // Queues the outcome of the next enrolment touch (true = good sample).
  void ScriptEnrollTouch(bool good);
  // Queues the outcome of the next verification: a match on `slot` (1-8), or no match.
  void ScriptMatch(uint8_t slot);
  void ScriptNoMatch();
  void ClearScript();

  // --- Fault injection ---
  void SetFaults(const FingerprintFaults& faults);
  FingerprintFaults Faults() const;  // a pending one-time CRC fault shows as kOnce until used

  // --- Lifecycle and persistence ---
  // Power loss: keeps what the module keeps in flash, forgets the rest (connection, PIN
  // verification, running work, answers, scripted touches; faults stay).
  void PowerCycle();
  // Factory state, as after a format command.
  void ResetToFactory();
  // The whole persistent state (PIN, wrong-entry count, slots and names, module ID, key block,
  // LEDs, firmware version) as a versioned, checksummed byte string.
  std::vector<uint8_t> SaveState() const;
  // Replaces the persistent state with `data`, as after a power cycle. A damaged, truncated or
  // unknown-version input is refused with a reason in `error` and changes nothing.
  bool LoadState(const uint8_t* data, size_t length, std::string& error);

  // --- Inspection and tracing ---
  FingerprintModuleView Inspect() const;
  // One line for traces; the PIN and the key block are masked.
  std::string Describe() const;
  // Receives one line per request, answer and notable event; secrets masked.
  void SetTrace(std::function<void(const std::string&)> sink);
  // Hex texts of a transparent-write block and of a transparent-read block for the bridge's wire
  // trace, with PIN bytes and key bytes replaced by "**".
  static std::string DescribeWriteBlock(const uint8_t* data, size_t length);
  static std::string DescribeReadBlock(const TransparentBlock& block);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu
