// What the protocol's source files share and its own tests reach: log texts, the pauses, the
// command blocks and the exchange that every command of the module runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "FP_Qiv_APP_API.h"
#include "ArdenoInternal.h"

namespace fpqiv {

// Texts of the log. The Windows build writes the Chinese texts, the others the English ones; the
// parameter error and the probe's failure are the device library's own texts.
namespace text {
inline constexpr const wchar_t* kBadParam = ardeno::logtext::kBadParam;
inline constexpr const wchar_t* kProbeError = ardeno::logtext::kReadErrorLetter;
#if defined(_WIN32)
inline constexpr const wchar_t* kBadDataLength = L"参数错误 DataLen:%d\n";
inline constexpr const wchar_t* kProbeFailed = L"GetFPModuleStatus 失败\n";
inline constexpr const wchar_t* kTimeOut = L"TimeOut\n";
#else
inline constexpr const wchar_t* kBadDataLength = L"Parameter error DataLen:%d\n";
inline constexpr const wchar_t* kProbeFailed = L"GetFPModuleStatus failed\n";
inline constexpr const wchar_t* kTimeOut = L"Out of time\n";
#endif
inline constexpr const wchar_t* kTransferError = L"Read Error Val=%d，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kWriteError = L"Write Error Val=%d，aDiskLetter = %lc\n";
inline constexpr const wchar_t* kModuleState = L"FPModuleState:%d \n";
inline constexpr const wchar_t* kCrcFail = L"CRC Check Fail,Read Error Val=%d,aDiskLetter = %lc\n";
inline constexpr const wchar_t* kCrcDetail = L"CRCCheckResult =%d,CRC =%04x,RevCrc =%04x\n";
inline constexpr const wchar_t* kListCrcFail = L"CRC Check Fail,Read Error Val=%d，aDiskLetter = %lc RevCrc:%x != Crc:%x \n";
inline constexpr const wchar_t* kFpIdWriteError = L"TransparentWrite(),retValue=%d,Read Error Val=%d,aDiskLetter = %lc\n";
inline constexpr const wchar_t* kFpIdReadError = L"TransparentRead(),retValue=%d,Read Error Val=%d,aDiskLetter = %lc\n";
inline constexpr const wchar_t* kTooLong = L"packet of %u bytes does not fit a transfer\n";
inline constexpr const wchar_t* kNeedsXts = L"a transfer of %u bytes needs the XTS payload cipher\n";
inline constexpr const wchar_t* kSwitchRefused = L"CRC Fail\n";
}  // namespace text

// Clears a buffer when it goes out of scope (it may have held a PIN or the module's key block).
class ClearOnExit {
 public:
  ClearOnExit(void* buffer, size_t size) : buffer_(buffer), size_(size) {}
  ~ClearOnExit();
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  void* buffer_;
  size_t size_;
};

// The letter as the log's %lc wants it.
inline wint_t Shown(char letter) { return static_cast<wint_t>(static_cast<unsigned char>(letter)); }
bool IsDriveLetter(char letter);

// Pauses of the protocol, slept on the process's clock (Clock/Clock.h): a test on a virtual clock
// sees them without waiting them out.
void Pause(unsigned milliseconds);

inline constexpr unsigned kPreReadPauseMs = 50;
inline constexpr unsigned kPollPauseMs = 100;
inline constexpr int kPolls = 30;
inline constexpr int kProbes = 10;
inline constexpr unsigned kProbePauseMs = 100;
inline constexpr unsigned kFpIdPauseMs = 200;
inline constexpr unsigned kGreenLedOffPauseMs = 100;

inline constexpr size_t kBlock = 512;
inline constexpr size_t kStaging = 2048;
inline constexpr size_t kTransferHeader = 4;
inline constexpr size_t kMaxTransfer = 1536;
inline constexpr size_t kMaxPacket = kMaxTransfer - kTransferHeader;  // 1 532
inline constexpr uint8_t kNoAnswer[4] = {0x00, 0xD0, 0x00, 0x01};

// Command blocks of the channel.
using Cdb = std::array<uint8_t, 16>;
Cdb TransparentWriteBlock(uint8_t sizeCode);
Cdb TransparentReadBlock();
Cdb ModuleProbeBlock();
Cdb SoftwareStateBlock();
Cdb AllUnitsBlock();

// Encrypts `length` bytes in place with the command key table as the library's payloads are.
void Encipher(uint8_t* data, unsigned length);
// Sends one command block to the disk of `letter`; the pass-through result.
unsigned Send(char letter, const Cdb& cdb, uint8_t direction, unsigned length, void* data);

// One command of the module: how its request is laid out and how long its answer is.
struct Command {
  uint8_t code;
  uint16_t length;      // of the request, CRC included
  uint16_t lengthWord;  // what request bytes 4-5 carry
  uint16_t response;    // announced and checked answer length
};

// A request in a zero-filled buffer: sync, command, length word, the parameters the caller writes
// at offset 6, then the CRC. Cleared when it goes (it may carry a PIN).
class Request {
 public:
  explicit Request(const Command& command);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  uint8_t* params() { return bytes_ + 6; }
  // Writes the CRC over everything before it; the finished packet.
  const uint8_t* Seal();
  unsigned size() const { return size_; }

 private:
  uint8_t bytes_[kMaxPacket] = {};
  unsigned size_;
};

// How one reader reports and what it does beyond the common exchange.
struct ReaderOptions {
  unsigned pauseBeforeReadMs = 0;  // besides the pause of TransparentRead
  const wchar_t* writeErrorText = text::kTransferError;
  bool crcDetail = false;          // log the verdict and both CRCs on a mismatch
  bool listCrcText = false;        // the list's own mismatch text
  bool fpIdTexts = false;          // Get_FP_ID's transfer texts and its hex record on a mismatch
  // Sees the 512-byte block as soon as it is read, before the CRC check.
  std::function<void(const uint8_t* block)> onBlock;
};

// Seals and writes a request, announcing the command's answer length; failures are logged under
// `name`.
unsigned WriteRequest(const char* name, char letter, const Command& command, Request& request,
                      const ReaderOptions& options = {});
// Reads and checks the answer of `command` into *response, which stays untouched unless the read
// succeeded: 0, 15 on a CRC mismatch (the answer already copied), or the read's failure.
unsigned ReadResponse(const char* name, char letter, const Command& command, ResponsePacket* response,
                      const ReaderOptions& options = {});
// Both, for the commands that write and read in one call.
unsigned Exchange(const char* name, char letter, const Command& command, Request& request,
                  ResponsePacket* response, const ReaderOptions& options = {});
// A command without parameters, written and answered in one call; 12 for a bad letter or a
// missing record.
unsigned ExchangePlain(const char* name, char letter, const Command& command, ResponsePacket* response,
                       const ReaderOptions& options = {});
// The 12 of a bad argument, logged under `name`.
unsigned Refuse(const char* name);

}  // namespace fpqiv
