// Firmware upgrade, LED and factory-test commands of the module.
#include <cstring>

#include "Func/MyFunc.h"
#include "FpInternal.h"
#include "Log/MyLog.h"

using namespace fpqiv;

namespace {

// Request and answer lengths count whole packets: a request is its parameter bytes plus 9, as
// kUpgradeInfo's five parameters give 14. The common answer is 9 bytes.
constexpr Command Plain(uint8_t code, uint16_t answer = 9) { return Command{code, 9, 9, answer}; }

// An answer of 10 bytes leaves two data bytes, Data[0..1], between the six header bytes and the
// two CRC bytes.
constexpr Command kFirmwareVersion = Plain(0x11, 10);
constexpr Command kUpgradeInfo{0x12, 14, 14, 9};
constexpr uint8_t kUpdateDataCode = 0x13;

}  // namespace

unsigned GetFWVersionNum(char aDiskLetter, ResponsePacket* aResponse) {
  return ExchangePlain("GetFWVersionNum", aDiskLetter, kFirmwareVersion, aResponse);
}

unsigned SendUPGInfo(char aDiskLetter, unsigned char aFirst, unsigned aSecond, ResponsePacket* aResponse) {
  static const char* const kName = "SendUPGInfo";
  // A bad drive letter or a null response record is refused before any request is built.
  if (!IsDriveLetter(aDiskLetter) || aResponse == nullptr) return Refuse(kName);
  Request request(kUpgradeInfo);
  uint8_t* p = request.params();
  p[0] = aFirst;
  // Only the low four bits of the top two bytes are sent. For example, aSecond 0x12345678 becomes
  // 0x02, 0x04, 0x56, 0x78 after aFirst.
  p[1] = static_cast<uint8_t>((aSecond >> 24) & 0x0F);
  p[2] = static_cast<uint8_t>((aSecond >> 16) & 0x0F);  // the module takes only these four bits
  p[3] = static_cast<uint8_t>(aSecond >> 8);
  p[4] = static_cast<uint8_t>(aSecond);
  return Exchange(kName, aDiskLetter, kUpgradeInfo, request, aResponse);
}

unsigned SendUpdateData(char aDiskLetter, const unsigned char* aData, unsigned aDataLen, ResponsePacket* aResponse) {
  static const char* const kName = "SendUpdateData";
  if (!IsDriveLetter(aDiskLetter) || aData == nullptr || aResponse == nullptr) return Refuse(kName);
  // An empty piece, or one longer than kFpMaxUpdateData, is logged with its length and refused
  // before anything is sent. The upper bound also keeps the 16-bit length below from wrapping.
  if (aDataLen == 0 || aDataLen > kFpMaxUpdateData) {
    MyPrintLogW(1, kName, text::kBadDataLength, static_cast<int>(aDataLen));
    return kErrBadParam;
  }
  // For example, the largest piece, 1 011 bytes, gives a request length of 1 020.
  const auto length = static_cast<uint16_t>(aDataLen + 9);
  const Command command{kUpdateDataCode, length, length, 9};
  Request request(command);
  std::memcpy(request.params(), aData, aDataLen);  // the zero byte after the data is already there
  return Exchange(kName, aDiskLetter, command, request, aResponse);
}

// The commands without parameters that answer with the common nine bytes.
#define FP_PLAIN_COMMAND(Function, code)                                                  \
  unsigned Function(char aDiskLetter, ResponsePacket* aResponse) {                        \
    return ExchangePlain(#Function, aDiskLetter, Plain(code), aResponse);                \
  }

// Each line defines one function whose log name is its own name, stringified, and whose answer is
// the common 9 bytes.
FP_PLAIN_COMMAND(FW_UPG_REQ, 0x10)
FP_PLAIN_COMMAND(FOTASystemReboot, 0x14)
FP_PLAIN_COMMAND(ForceRedLEDBlink, 0x15)
FP_PLAIN_COMMAND(ForceRedLEDOff, 0x16)
FP_PLAIN_COMMAND(ForceFPIdle, 0x17)
FP_PLAIN_COMMAND(CalibrationTest, 0x18)
FP_PLAIN_COMMAND(Inline_Test_Finger, 0x19)
FP_PLAIN_COMMAND(ForceGreenLEDOn, 0x1B)
FP_PLAIN_COMMAND(ForceBlueLEDOff, 0x1D)
FP_PLAIN_COMMAND(ForceBlueLEDOn, 0x1E)

// The module needs a moment between switching the green LED off and answering.
unsigned ForceGreenLEDOff(char aDiskLetter, ResponsePacket* aResponse) {
  // Only this command passes reader options; the others call ExchangePlain without them.
  ReaderOptions options;
  options.pauseBeforeReadMs = kGreenLedOffPauseMs;
  return ExchangePlain("ForceGreenLEDOff", aDiskLetter, Plain(0x1C), aResponse, options);
}
