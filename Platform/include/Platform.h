// The platform layer: the only part of the suite that knows the operating system.
//
// It speaks the suite's own concepts: drive letters and drive types, volumes and physical
// drives opened by name, SCSI pass-through with status and sense, device numbers and
// capacities, text conversion to and from the locale's multibyte encoding, and a few
// file and clock services. One interface, chosen once per process (see Current()).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

// Drive types, numbered as the Windows drive-type query numbers them.
enum DriveType : int {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

// Device classes of a device number (as the storage device-number query reports them).
enum DeviceClass : uint32_t {
  kDeviceCdRom = 2,
  kDeviceDisk = 7,
};

struct DeviceNumber {
  uint32_t deviceClass = 0;
  uint32_t number = 0;
  uint32_t partition = 0;
};

// Direction codes of a pass-through request.
enum ScsiDirection : uint8_t {
  kDataOut = 0,  // the caller's buffer goes to the device
  kDataIn = 1,   // the device fills the caller's buffer
  kNoData = 2,
};

constexpr uint32_t kMaxScsiTransfer = 135168;  // 132 KiB, the largest transfer a request carries
constexpr uint32_t kScsiTimeoutSeconds = 100;
constexpr uint8_t kSenseRequested = 24;

struct ScsiRequest {
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 0;
  uint8_t direction = kNoData;
  uint32_t dataLength = 0;
  void* data = nullptr;  // dataLength bytes; read for kDataOut, written for kDataIn
  uint32_t timeoutSeconds = kScsiTimeoutSeconds;

  // The bytes the data phase moves when the device takes or gives all it was asked for.
  uint32_t DataPhase() const { return direction == kNoData ? 0 : dataLength; }
};

// What became of a pass-through request, in the categories pass-through libraries report.
enum class ScsiResult : uint8_t {
  kGood = 0,            // the device answered GOOD
  kStatus = 1,          // the device answered another status, without sense data
  kSense = 2,           // the device answered CHECK CONDITION (or COMMAND TERMINATED) with sense data
  kTransportError = 3,  // the adapter, the link or the driver failed the command: no status came back
  kOsError = 4,         // the system refused or failed the request
};

struct ScsiReply {
  bool completed = false;    // the device answered (good, status or sense)
  uint32_t systemError = 0;  // the system's error number when it did not
  uint8_t scsiStatus = 0;
  std::array<uint8_t, 32> sense{};  // fixed-format sense data, zero when none
  bool transportError = false;      // when it did not: the failure was below the device, not the system's
  // Bytes of the data phase that were not transferred; all of them when the request did not
  // complete. For kDataIn, once the request has gone out, they are the last `residual` bytes of
  // request.data and zero: no byte the buffer held before is left in it.
  uint32_t residual = 0;

  ScsiResult Result() const;
};

// The reply to a request that did not complete. The caller's buffer is not touched.
ScsiReply FailedReply(const ScsiRequest& request, uint32_t systemError, bool transportError = false);
// The last step of every backend's pass-through, once the request has gone out: the residual is
// kept within the data phase (all of it when the request did not complete), and the untransferred
// tail of a kDataIn buffer is zeroed.
void SettleReply(const ScsiRequest& request, ScsiReply& reply);
// Commands the system refused to send to a unit that is open, for want of permission (a Linux
// caller without CAP_SYS_RAWIO sends no WRITE BUFFER). The device library's results cannot say
// so; the backend notes the unit here, and a program whose operation failed tells the user why.
void NoteRefusedPassThrough(const std::string& path);
// The unit of the last refusal noted since the last call, empty when none; the note is cleared.
std::string TakeRefusedPassThrough();

// System error numbers the backends use where no system call failed.
constexpr uint32_t kErrNotFound = 2;       // as ERROR_FILE_NOT_FOUND
constexpr uint32_t kErrAccessDenied = 5;   // as ERROR_ACCESS_DENIED
constexpr uint32_t kErrInvalidParam = 87;  // as ERROR_INVALID_PARAMETER
constexpr uint32_t kErrNotSupported = 50;  // as ERROR_NOT_SUPPORTED
constexpr uint32_t kErrIo = 1117;          // as ERROR_IO_DEVICE

struct OpenOptions {
  bool read = true;
  bool write = true;
  bool shareRead = true;
  bool shareWrite = true;
  bool noBuffering = false;
  bool writeThrough = false;
};

// An open volume, physical drive or device node. Closing is destruction.
class Device {
 public:
  virtual ~Device() = default;
  virtual const std::string& Path() const = 0;
  // Sends one command; data moves through request.data as its direction says.
  virtual ScsiReply ScsiPassThrough(const ScsiRequest& request) = 0;
  // Byte-addressed transfers; each returns 0 or the system error number.
  virtual uint32_t SetPosition(uint64_t offset) = 0;
  virtual uint32_t Read(void* buffer, uint32_t length, uint32_t& done) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) = 0;
  virtual uint32_t GetDeviceNumber(DeviceNumber& number) = 0;
  virtual uint32_t GetLength(uint64_t& bytes) = 0;
  // The serial-number text of the storage device descriptor.
  virtual uint32_t GetSerialNumber(std::string& serial) = 0;
  // A USB descriptor request to a hub for the device on one of its ports. `request` holds the
  // connection index, setup packet and room for the answer, laid out as the hub request.
  virtual uint32_t HubDescriptorRequest(uint8_t* request, uint32_t length) = 0;
};

// A unit that appeared or went away.
// A backend that reaches its devices through a connection (the emulator client) also reports
// the connection's loss and return: kSourceLost (no letter; no events come until kSourceBack, and
// units may have come and gone meanwhile) and kSourceBack (the subscription is renewed).
struct DeviceEvent {
  enum Kind : uint8_t { kArrival = 1, kRemoval = 2, kSourceLost = 3, kSourceBack = 4 };
  Kind kind = kArrival;
  char letter = 0;  // 0 when the unit has no letter
  int driveType = kDriveUnknown;
  std::string path;  // a name Open() accepts for the unit
};
using DeviceEventHandler = std::function<void(const DeviceEvent&)>;

// Held by a subscriber; destroying it ends the subscription, and no call starts after that.
class Subscription {
 public:
  virtual ~Subscription() = default;
};

// Whether a backend can reach its devices. A backend that cannot has no drives and opens nothing.
struct BackendStatus {
  enum Kind : uint8_t {
    kReady = 0,
    kBadSetting = 1,   // ZARNET_EMULATOR names no usable emulator address
    kUnreachable = 2,  // the emulator it names does not answer
  };
  Kind kind = kReady;
  std::string message;  // a sentence for the user; empty when ready
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Asks now (a backend with a connection tries to connect); the system backends are always ready.
  virtual BackendStatus Status() { return {}; }
  // The system's own name for a lettered unit ("/dev/sdb", "/dev/sr0", the emulator's unit path),
  // empty when the backend has none or the letter names no unit.
  virtual std::string SystemPath(char letter) {
    (void)letter;
    return {};
  }
  // Calls `handler` on a thread of the backend for every arrival and removal until the returned
  // subscription is destroyed. A backend without notifications never calls it.
  virtual std::unique_ptr<Subscription> Subscribe(DeviceEventHandler handler) {
    (void)handler;
    return std::make_unique<Subscription>();
  }
  virtual const char* Name() const = 0;
  // Bit n set when drive letter 'A' + n is present.
  virtual uint32_t LogicalDrives() = 0;
  virtual int DriveTypeOf(char letter) = 0;
  // Opens an existing volume, drive or node by the suite's names ("\\?\D:", "\\.\D:",
  // "\\.\PhysicalDrive0") or by a path of the system. Null and a system error on failure.
  virtual std::unique_ptr<Device> Open(const std::string& path, const OpenOptions& options,
                                       uint32_t& systemError) = 0;
  // The letter of the drive that holds the system.
  virtual char SystemDriveLetter() = 0;
};

// The backend of this process: the emulator when ZARNET_EMULATOR names one, the operating
// system's otherwise. Chosen on first use. A value that names no usable emulator gives a backend
// without drives whose Status() is kBadSetting with the reason.
Backend& Current();
// Replaces the process's backend (tests and the emulator's in-process mode).
void Install(std::shared_ptr<Backend> backend);
// Replaces the built-in emulator client (Emu/EmuClient.h) for the ZARNET_EMULATOR addresses.
using EmuFactory = std::shared_ptr<Backend> (*)(const std::string& address);
void RegisterEmulatorFactory(EmuFactory factory);

// The suite's device names.
std::string VolumePath(char letter);                  // "\\?\D:"
std::string VolumeDevicePath(char letter);            // "\\.\D:"
std::string PhysicalDrivePath(int index);             // "\\.\PhysicalDrive0"
std::string PhysicalDrivePathUpper(int index);        // "\\.\PHYSICALDRIVE0"
// Parses those names: true with the letter or the index when the path is one of them.
bool ParseVolumePath(std::string_view path, char& letter);
bool ParsePhysicalDrivePath(std::string_view path, int& index);

// Text in the locale's multibyte encoding (the thread's ANSI code page on Windows).
// Characters that cannot be shown become '?'.
std::string WideToAnsi(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// Files named by wide paths.
bool RemoveFile(const std::wstring& path);
// Appends bytes in text mode (line ends as the platform stores them); false if it cannot open.
bool AppendText(const std::wstring& path, std::string_view bytes);

std::tm LocalTime();
// True when the operating system is a 64-bit one.
bool Is64BitOS();
// The last system error number of this thread (errno / GetLastError).
uint32_t LastSystemError();

}  // namespace plat
