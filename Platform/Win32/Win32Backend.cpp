/*
 * Implements the Windows backend and its device. Win32Backend maps OpenOptions onto CreateFileW
 * flags and wraps each handle in a Win32Device, which reads, writes and queries storage through
 * the handle and closes it when destroyed. SCSI commands go through one flat buffer.
 * GetPassThroughLayout fixes where the header, sense and data sit, BuildPassThroughBlock fills the
 * buffer, the pass-through call updates it in place, and ReadPassThroughBlock unpacks it into a
 * reply. The file also provides conversions between wide and narrow text and a few small system
 * helpers.
 */
#include "Win32Backend.h"
#include "Win32Device.h"

#include <windows.h>
#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>

namespace plat {

namespace win32 {
namespace {

// Sent as a raw control code. HubDescriptorRequest passes the same buffer as both input and
// output.
constexpr DWORD kIoctlUsbGetDescriptorFromNodeConnection = 0x00220410;

std::wstring WidePath(const std::string& path) { return AnsiToWide(path); }

class Win32Backend final : public Backend {
 public:
  const char* Name() const override { return "win32"; }
  uint32_t LogicalDrives() override { return GetLogicalDrives(); }
  int DriveTypeOf(char letter) override {
    const char root[] = {letter, ':', '\\', '\0'};
    return static_cast<int>(GetDriveTypeA(root));
  }
  std::unique_ptr<Device> Open(const std::string& path, const OpenOptions& options,
                               uint32_t& systemError) override {
    // Each option adds only its own flag. With none set, the open asks for no access and shares
    // nothing.
    DWORD access = (options.read ? GENERIC_READ : 0) | (options.write ? GENERIC_WRITE : 0);
    DWORD share = (options.shareRead ? FILE_SHARE_READ : 0) | (options.shareWrite ? FILE_SHARE_WRITE : 0);
    DWORD flags = (options.noBuffering ? FILE_FLAG_NO_BUFFERING : 0) |
                  (options.writeThrough ? FILE_FLAG_WRITE_THROUGH : 0);
    const std::wstring wide = WidePath(path);
    // OPEN_EXISTING means Open never creates anything, and a missing path fails with the system
    // error.
    HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      systemError = GetLastError();
      return nullptr;
    }
    systemError = 0;
    return std::make_unique<Win32Device>(h, path);
  }
  std::unique_ptr<Subscription> Subscribe(DeviceEventHandler handler) override {
    return SubscribeDrives(*this, std::move(handler));
  }
  // Returns the first character of the system folder. It falls back to 'C' when the query fails.
  char SystemDriveLetter() override {
    char folder[MAX_PATH] = {};
    if (GetSystemDirectoryA(folder, MAX_PATH) == 0) return 'C';
    return folder[0];
  }
};

}  // namespace

// The device owns its handle and closes it here. Any copy of the handle held elsewhere, such as
// FileVolume's, must not be used after the device is gone.
Win32Device::~Win32Device() { CloseHandle(handle_); }

ScsiReply Win32Device::ScsiPassThrough(const ScsiRequest& request) {
  // Requests are rejected before any system call, each with a failed kErrInvalidParam reply. This
  // covers a CDB of 0 or more than 16 bytes, a transfer over kMaxScsiTransfer, or a transfer that
  // has a direction but no buffer.
  if (request.cdbLength == 0 || request.cdbLength > 16 || request.dataLength > kMaxScsiTransfer ||
      (request.dataLength != 0 && request.direction != kNoData && request.data == nullptr)) {
    return FailedReply(request, kErrInvalidParam);
  }
  const PassThroughLayout layout = GetPassThroughLayout();
  std::vector<unsigned char> block;
  BuildPassThroughBlock(request, block);
  DWORD returned = 0;
  // The block serves as both input and output. The output length covers only the header, the sense
  // area and this request's data, not the whole block.
  const BOOL ok = DeviceIoControl(handle_, IOCTL_SCSI_PASS_THROUGH, block.data(),
                                  static_cast<DWORD>(block.size()), block.data(),
                                  static_cast<DWORD>(layout.dataOffset + request.dataLength),
                                  &returned, nullptr);
  // GetLastError is read straight after the call, before anything else can overwrite it.
  const DWORD error = ok ? 0 : GetLastError();
  return ReadPassThroughBlock(block, request, ok != FALSE, error);
}

uint32_t Win32Device::SetPosition(uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  // Always positions from the start of the file or device.
  return SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN) ? 0 : GetLastError();
}

uint32_t Win32Device::Read(void* buffer, uint32_t length, uint32_t& done) {
  DWORD n = 0;
  const BOOL ok = ReadFile(handle_, buffer, length, &n, nullptr);
  // done reports the bytes moved even when the call fails.
  done = n;
  return ok ? 0 : GetLastError();
}

uint32_t Win32Device::Write(const void* buffer, uint32_t length, uint32_t& done) {
  DWORD n = 0;
  const BOOL ok = WriteFile(handle_, buffer, length, &n, nullptr);
  done = n;
  return ok ? 0 : GetLastError();
}

uint32_t Win32Device::GetDeviceNumber(DeviceNumber& number) {
  STORAGE_DEVICE_NUMBER sdn{};
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &sdn, sizeof sdn,
                       &returned, nullptr))
    return GetLastError();
  number.deviceClass = sdn.DeviceType;
  number.number = sdn.DeviceNumber;
  number.partition = sdn.PartitionNumber;
  return 0;
}

// The disk length query is tried first. If it fails, the file size is used instead, and only that
// second failure is reported.
uint32_t Win32Device::GetLength(uint64_t& bytes) {
  GET_LENGTH_INFORMATION info{};
  DWORD returned = 0;
  if (DeviceIoControl(handle_, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr)) {
    bytes = static_cast<uint64_t>(info.Length.QuadPart);
    return 0;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) return GetLastError();
  bytes = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

uint32_t Win32Device::GetSerialNumber(std::string& serial) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // 8192 bytes leaves room for the descriptor and the strings that follow it. A reply shorter than
  // the fixed descriptor is treated as an I/O error.
  std::vector<unsigned char> answer(8192);
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer.data(),
                       static_cast<DWORD>(answer.size()), &returned, nullptr))
    return GetLastError();
  if (returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) return kErrIo;
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(answer.data());
  const DWORD offset = descriptor->SerialNumberOffset;
  serial.clear();
  // A zero or out-of-range offset means the device gave no serial. The result is then 0 with an
  // empty string.
  if (offset == 0 || offset >= returned) return 0;
  const auto* begin = reinterpret_cast<const char*>(answer.data() + offset);
  // The serial stops at its NUL or at the end of the returned bytes, whichever comes first, so an
  // unterminated string can't run past the reply.
  const auto* end = std::find(begin, reinterpret_cast<const char*>(answer.data() + returned), '\0');
  serial.assign(begin, end);
  return 0;
}

uint32_t Win32Device::HubDescriptorRequest(uint8_t* request, uint32_t length) {
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, kIoctlUsbGetDescriptorFromNodeConnection, request, length, request,
                       length, &returned, nullptr))
    return GetLastError();
  return 0;
}

// The sense area starts at the header's end rounded up to 8 bytes, the data area 32 bytes later.
constexpr size_t kSenseOffset = (sizeof(SCSI_PASS_THROUGH) + 7) & ~size_t{7};
constexpr size_t kDataOffset = kSenseOffset + 32;
#if defined(_WIN64)
// These asserts pin the header size and field offsets that the layout depends on, so a different
// SDK header breaks the build instead of the requests.
static_assert(sizeof(SCSI_PASS_THROUGH) == 56 && offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 24 &&
                  offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 32 && offsetof(SCSI_PASS_THROUGH, Cdb) == 36,
              "the 64-bit pass-through header");
static_assert(kSenseOffset == 56 && kDataOffset == 88, "64-bit request: sense at 56, data at 88");
#else
static_assert(sizeof(SCSI_PASS_THROUGH) == 44 && offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20 &&
                  offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24 && offsetof(SCSI_PASS_THROUGH, Cdb) == 28,
              "the 32-bit pass-through header");
static_assert(kSenseOffset == 48 && kDataOffset == 80 && kDataOffset + kMaxScsiTransfer == 135248,
              "32-bit request: sense at 48, data at 80, 135,248 bytes in all");
#endif

// Every block has the same fixed layout, sized for the largest transfer whatever the request's own
// length.
PassThroughLayout GetPassThroughLayout() {
  PassThroughLayout layout{};
  layout.headerLength = sizeof(SCSI_PASS_THROUGH);
  layout.senseOffset = kSenseOffset;
  layout.dataOffset = kDataOffset;
  layout.blockSize = layout.dataOffset + kMaxScsiTransfer;
  return layout;
}

void BuildPassThroughBlock(const ScsiRequest& request, std::vector<unsigned char>& block) {
  const PassThroughLayout layout = GetPassThroughLayout();
  // The block is zeroed at full size each time, so no sense or data from an earlier request can
  // remain.
  block.assign(layout.blockSize, 0);
  SCSI_PASS_THROUGH header{};
  header.Length = static_cast<USHORT>(sizeof(SCSI_PASS_THROUGH));
  header.CdbLength = request.cdbLength;
  header.SenseInfoLength = kSenseRequested;
  // The direction is passed unchanged, so its values are the system's data-direction codes.
  header.DataIn = request.direction;
  header.DataTransferLength = request.dataLength;
  header.TimeOutValue = request.timeoutSeconds;
  header.DataBufferOffset = layout.dataOffset;
  header.SenseInfoOffset = static_cast<ULONG>(layout.senseOffset);
  // At most 16 CDB bytes are copied, which is the size of the header's Cdb field.
  std::memcpy(header.Cdb, request.cdb.data(), std::min<size_t>(request.cdbLength, 16));
  std::memcpy(block.data(), &header, sizeof header);
  // Only outgoing data is copied in. For reads, the data area stays zero until the device fills
  // it.
  if (request.direction == kDataOut && request.dataLength != 0 && request.data != nullptr) {
    std::memcpy(block.data() + layout.dataOffset, request.data, request.dataLength);
  }
}

ScsiReply ReadPassThroughBlock(const std::vector<unsigned char>& block, const ScsiRequest& request,
                               bool callSucceeded, uint32_t systemError) {
  const PassThroughLayout layout = GetPassThroughLayout();
  SCSI_PASS_THROUGH header;
  std::memcpy(&header, block.data(), sizeof header);
  ScsiReply reply;
  reply.scsiStatus = header.ScsiStatus;
  // On a failed call only the status byte and system error are kept, and the sense and data areas
  // are not read.
  if (!callSucceeded) {
    reply.systemError = systemError;
    SettleReply(request, reply);
    return reply;
  }
  reply.completed = true;
  std::memcpy(reply.sense.data(), block.data() + layout.senseOffset, reply.sense.size());
  // After the call the header's transfer length holds what moved.
  const uint32_t phase = request.DataPhase();
  // For example, a 512-byte phase that reports 200 bytes moved gives 200 transferred and a
  // residual of 312. A report above the phase is clamped, so the residual can't wrap below zero.
  const uint32_t transferred = std::min<uint32_t>(header.DataTransferLength, phase);
  reply.residual = phase - transferred;
  // Only the bytes that actually moved are copied back into the caller's buffer.
  if (request.direction == kDataIn && request.data != nullptr && transferred != 0) {
    std::memcpy(request.data, block.data() + layout.dataOffset, transferred);
  }
  SettleReply(request, reply);
  return reply;
}

}  // namespace win32

// Each call makes a new, independent backend object.
std::shared_ptr<Backend> MakeSystemBackend() { return std::make_shared<win32::Win32Backend>(); }

std::string WideToAnsi(std::wstring_view text) {
  // Empty input returns at once, because these APIs report a zero-length conversion as a failure.
  if (text.empty()) return {};
  // Uses two passes: the first asks for the needed length, and the second converts into a string
  // of exactly that size. CP_THREAD_ACP is the calling thread's ANSI code page.
  const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  // Uses the same two-pass sizing, from the thread's ANSI code page into UTF-16.
  const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // Uses the same two passes, with UTF-8 in place of the ANSI code page.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  // Uses the same two passes, from UTF-8 into UTF-16.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool RemoveFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != FALSE; }

bool AppendText(const std::wstring& path, std::string_view bytes) {
  // Append mode adds each call's bytes to the end and creates the file when it is missing.
  FILE* f = _wfopen(path.c_str(), L"a");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is always closed, and a failed close also counts as a failure.
  return (fclose(f) == 0) && ok;
}

std::tm LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm out{};
  // localtime_s converts into the caller's own struct. Its error result is ignored, which leaves a
  // zeroed tm on failure.
  localtime_s(&out, &now);
  return out;
}

bool Is64BitOS() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // The answer depends only on whether ntdll exports this one function. A missing module or export
  // gives false.
  return ntdll != nullptr && GetProcAddress(ntdll, "ZwWow64ReadVirtualMemory64") != nullptr;
}

uint32_t LastSystemError() { return GetLastError(); }

}  // namespace plat
