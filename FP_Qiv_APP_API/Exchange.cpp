// One exchange with the module: the request frame, the write, the read and the answer's check.
#include <algorithm>
#include <cstring>
#include <string>

#include "AES/SecureClear.h"
#include "Func/MyFunc.h"
#include "FpInternal.h"
#include "Log/MyLog.h"

namespace fpqiv {

// The request length, CRC included, comes from the command table. The buffer is zero-filled, so
// parameter bytes the caller leaves alone go out as zero.
Request::Request(const Command& command) : size_(command.length) {
  bytes_[0] = 0x55;
  bytes_[1] = 0xAA;
  bytes_[2] = 0x00;
  bytes_[3] = command.code;
  // Bytes 4-5 hold the command's length word, high byte first. For several commands in the table
  // this word is 0, not the request length.
  bytes_[4] = static_cast<uint8_t>(command.lengthWord >> 8);
  bytes_[5] = static_cast<uint8_t>(command.lengthWord);
}

Request::~Request() { SecureClear(bytes_, sizeof bytes_); }

const uint8_t* Request::Seal() {
  // The CRC covers every byte before the last two and is stored high byte first. For a 26-byte PIN
  // request it covers bytes 0-23 and lands in bytes 24-25.
  const unsigned short crc = Check_CRC(bytes_, size_ - 2);
  bytes_[size_ - 2] = static_cast<uint8_t>(crc >> 8);
  bytes_[size_ - 1] = static_cast<uint8_t>(crc);
  return bytes_;
}

unsigned Refuse(const char* name) {
  MyPrintLogW(1, name, text::kBadParam);
  return kErrBadParam;
}

unsigned WriteRequest(const char* name, char letter, const Command& command, Request& request,
                      const ReaderOptions& options) {
  // Seal finishes the packet just before the write. The command's answer length goes along so it
  // can be placed in the transfer header.
  const unsigned result = TransparentWrite(letter, request.Seal(), request.size(), command.response);
  if (result != 0) {
    // Get_FP_ID's reader logs the result twice in its own text. Other readers use the text chosen
    // in their options.
    if (options.fpIdTexts) {
      MyPrintLogW(1, name, text::kFpIdWriteError, static_cast<int>(result), static_cast<int>(result), Shown(letter));
    } else {
      MyPrintLogW(1, name, options.writeErrorText, static_cast<int>(result), Shown(letter));
    }
  }
  return result;
}

unsigned ReadResponse(const char* name, char letter, const Command& command, ResponsePacket* response,
                      const ReaderOptions& options) {
  if (response == nullptr) return Refuse(name);
  // This extra pause comes before TransparentRead's own pre-read pause; Get_FP_ID uses it.
  if (options.pauseBeforeReadMs != 0) Pause(options.pauseBeforeReadMs);
  uint8_t block[kBlock] = {};
  const ClearOnExit clear(block, sizeof block);
  // On a failed read the function returns before touching *response, so the caller's record keeps
  // its old contents.
  const unsigned result = TransparentRead(letter, block);
  if (result != 0) {
    if (options.fpIdTexts) {
      MyPrintLogW(1, name, text::kFpIdReadError, static_cast<int>(result), static_cast<int>(result), Shown(letter));
    } else {
      MyPrintLogW(1, name, text::kTransferError, static_cast<int>(result), Shown(letter));
    }
    return result;
  }
  // The hook sees the block before the CRC is checked, so it also runs for an answer that then
  // fails the check.
  if (options.onBlock) options.onBlock(block);

  const size_t length = command.response;  // 8 to 265: always inside the block
  static_assert(kBlock <= sizeof(ResponsePacket));
  auto* record = reinterpret_cast<uint8_t*>(response);
  // The whole record is zeroed, then only the announced answer length is copied in. Bytes past the
  // answer are always zero, never left over from an earlier answer.
  std::memset(record, 0, sizeof(ResponsePacket));
  std::memcpy(record, block, length);

  const unsigned short computed = Check_CRC(block, static_cast<unsigned>(length - 2));
  // For the list answer of 265 bytes, the CRC is computed over bytes 0-262 and compared with
  // block[263] << 8 | block[264].
  const unsigned short received = static_cast<unsigned short>(block[length - 2] << 8 | block[length - 1]);
  if (computed == received) return kErrSuccess;

  if (options.listCrcText) {
    MyPrintLogW(1, name, text::kListCrcFail, 0, Shown(letter), static_cast<unsigned>(received),
                static_cast<unsigned>(computed));
  } else {
    MyPrintLogW(1, name, text::kCrcFail, 0, Shown(letter));
  }
  if (options.crcDetail || options.fpIdTexts) {
    MyPrintLogW(1, name, text::kCrcDetail, static_cast<int>(block[4]), static_cast<unsigned>(computed),
                static_cast<unsigned>(received));
  }
  if (options.fpIdTexts) {
    std::wstring hex;
    wchar_t two[4];
    for (size_t i = 0; i < length; ++i) {
      // Each byte becomes two hex digits and a space; with the terminator that fills the
      // 4-character buffer exactly.
      std::swprintf(two, 4, L"%02x ", static_cast<unsigned>(block[i]));
      hex += two;
    }
    hex += L"\n";
    mylog::WriteRecord(name, hex);
  }
  // The mismatched answer has already been copied into *response, so a caller can still inspect it
  // alongside this error.
  return kErrCheckFailed;
}

unsigned Exchange(const char* name, char letter, const Command& command, Request& request,
                  ResponsePacket* response, const ReaderOptions& options) {
  // The read runs only after a successful write; a write failure is returned as is.
  if (const unsigned r = WriteRequest(name, letter, command, request, options); r != 0) return r;
  return ReadResponse(name, letter, command, response, options);
}

unsigned ExchangePlain(const char* name, char letter, const Command& command, ResponsePacket* response,
                       const ReaderOptions& options) {
  // The letter and the record are checked before any request is built, so a bad argument sends
  // nothing.
  if (!IsDriveLetter(letter) || response == nullptr) return Refuse(name);
  Request request(command);
  return Exchange(name, letter, command, request, response, options);
}

}  // namespace fpqiv

std::array<FingerprintSlot, kFpSlots> ReadFingerprintList(const ResponsePacket& aResponse) {
  std::array<FingerprintSlot, kFpSlots> slots;
  for (size_t k = 0; k < kFpSlots; ++k) {
    // Slot k's record is the 32 bytes at Data + 32k. Slot index 2, for example, starts at Data +
    // 64 and is numbered 3.
    const unsigned char* record = aResponse.Data + 32 * k;
    FingerprintSlot& slot = slots[k];
    slot.number = static_cast<unsigned char>(k + 1);
    // A slot counts as occupied only when the record's last byte is exactly 1; any other value
    // leaves the name empty.
    slot.occupied = record[31] == 1;
    if (slot.occupied) {
      const auto* name = reinterpret_cast<const char*>(record + 3);
      // The name starts at record byte 3 and ends at the first NUL or after kFpNameBytes bytes,
      // whichever comes first.
      slot.name.assign(name, std::find(name, name + kFpNameBytes, '\0'));
    }
  }
  return slots;
}
