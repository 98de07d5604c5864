/*
 * Sends commands to storage devices and USB hubs through plat devices. The three CSCSI::SendCmd
 * overloads open a device by drive letter, physical index or path and pass it to SendCmd2.
 * SendCmd2 runs one SCSI pass-through on a private buffer and treats a non-zero sense code as
 * failure. CSDCmd turns a block-addressed CDB into a positioned plain read or write on the
 * physical drive, and CGetDescriptor builds a hub descriptor request in a fixed-size block and
 * copies the answer out of it. Every function returns kOk or kFail, and most failures are logged
 * through MyPrintLogW.
 */
#include "SCSI/SCSI.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AES/SecureClear.h"
#include "Log/MyLog.h"
#include "Platform.h"
#include "ScsiLogTexts.h"

namespace {

constexpr unsigned kOk = 0;
constexpr unsigned kFail = 1;

// Handles passed in as void* are taken to be plat::Device pointers.
plat::Device* AsDevice(void* handle) { return static_cast<plat::Device*>(handle); }

// Used only for logging: the pointer's low bits as an int.
int HandleValue(const void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

// Combines the sense key (low nibble of byte 2), the additional sense code (byte 12) and its
// qualifier (byte 13): key 5, ASC 0x24 and ASCQ 0 give 0x052400. aSense must hold at least 14
// bytes.
uint32_t CSCSI::SenseCode(const unsigned char* aSense) {
  return (static_cast<uint32_t>(aSense[2] & 0x0F) << 16) | (static_cast<uint32_t>(aSense[12]) << 8) |
         aSense[13];
}

unsigned CSCSI::SendCmd2(void* aHandle, const unsigned char* aCdb, unsigned char aCdbLen,
                         unsigned char aDirection, unsigned int aDataLen, void* aData) {
  plat::ScsiReply reply;
  // Rejects a missing handle or CDB, a CDB outside 1 to 16 bytes, a direction above 2 or a
  // transfer above kMaxScsiTransfer. These skip the device and reach the final log with
  // systemError set here.
  if (aHandle == nullptr || aCdb == nullptr || aCdbLen == 0 || aCdbLen > 16 || aDirection > 2 ||
      aDataLen > plat::kMaxScsiTransfer) {
    reply.systemError = aHandle == nullptr ? 6u /* invalid handle */ : plat::kErrInvalidParam;
  } else {
    // The device works on a buffer of our own, so a failed read leaves the caller's untouched.
    std::vector<unsigned char> data(aDataLen);
    const ClearedOnExit clear("CSCSI::SendCmd2", data.data(), data.size());  // it may carry a password
    // Only outgoing data is copied in; for the other directions the device sees a zeroed buffer.
    if (aDirection == plat::kDataOut && aDataLen != 0 && aData != nullptr) std::memcpy(data.data(), aData, aDataLen);
    plat::ScsiRequest request;
    std::memcpy(request.cdb.data(), aCdb, aCdbLen);
    request.cdbLength = aCdbLen;
    request.direction = aDirection;
    request.dataLength = aDataLen;
    request.data = aDataLen != 0 ? data.data() : nullptr;
    reply = AsDevice(aHandle)->ScsiPassThrough(request);
    // A completed command can still carry sense data: any non-zero SenseCode fails it and is
    // logged with the first two CDB bytes.
    if (reply.Result() == plat::ScsiResult::kGood) {
      const uint32_t code = SenseCode(reply.sense.data());
      if (code != 0) {
        MyPrintLogW(0, "CSCSI::SendCmd2", L"aHandle = %d，cbd = %02x%02x，code = %d\n", HandleValue(aHandle),
                    aCdb[0], aCdbLen > 1 ? aCdb[1] : 0, static_cast<int>(code));
        return kFail;
      }
      // Incoming data reaches aData only after both checks pass.
      if (aDirection == plat::kDataIn && aData != nullptr && aDataLen != 0) std::memcpy(aData, data.data(), aDataLen);
      return kOk;
    }
  }
  // Reached both for invalid arguments and for any pass-through result other than kGood.
  MyPrintLogW(0, "CSCSI::SendCmd2", L"GetLastError() = %d suc:%d ScsiStatus:%d\n",
              static_cast<int>(reply.systemError), reply.completed ? 1 : 0, static_cast<int>(reply.scsiStatus));
  return kFail;
}

unsigned CSCSI::SendCmd(char aDiskLetter, const unsigned char* aCdb, unsigned char aCdbLen,
                        unsigned char aDirection, unsigned int aDataLen, void* aData) {
  const std::string path = plat::VolumePath(aDiskLetter);
  plat::OpenOptions options;  // read and write, sharing read and write
  // Up to three opens are tried, each failure logged; the command itself is sent once, on the
  // first device that opens.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t error = 0;
    std::unique_ptr<plat::Device> device = plat::Current().Open(path, options, error);
    if (device) return SendCmd2(device.get(), aCdb, aCdbLen, aDirection, aDataLen, aData);
    // The letter is widened through unsigned char so that %lc gets a non-negative wint_t.
    MyPrintLogW(0, "CSCSI::SendCmd", scsitext::kOpenLetterFailed,
                static_cast<wint_t>(static_cast<unsigned char>(aDiskLetter)), static_cast<int>(error));
  }
  return kFail;
}

unsigned CSCSI::SendCmd(unsigned int aPhyDevIndex, const unsigned char* aCdb, unsigned char aCdbLen,
                        unsigned char aDirection, unsigned int aDataLen, void* aData) {
  plat::OpenOptions options;
  // Opens with write sharing off, unlike the letter overload.
  options.shareWrite = false;
  uint32_t error = 0;
  std::unique_ptr<plat::Device> device =
      plat::Current().Open(plat::PhysicalDrivePath(static_cast<int>(aPhyDevIndex)), options, error);
  if (!device) {
    MyPrintLogW(0, "CSCSI::SendCmd", scsitext::kOpenIndexFailed,
                static_cast<int>(aPhyDevIndex), static_cast<int>(error));
    return kFail;
  }
  return SendCmd2(device.get(), aCdb, aCdbLen, aDirection, aDataLen, aData);
}

unsigned CSCSI::SendCmd(const char* aDevDesc, const unsigned char* aCdb, unsigned char aCdbLen,
                        unsigned char aDirection, unsigned int aDataLen, void* aData) {
  const std::string path = aDevDesc != nullptr ? aDevDesc : "";
  // A null or empty path never reaches Open, so the log reports kErrInvalidParam and an empty
  // path.
  uint32_t error = plat::kErrInvalidParam;
  std::unique_ptr<plat::Device> device;
  if (!path.empty()) device = plat::Current().Open(path, plat::OpenOptions{}, error);
  if (!device) {
    const std::wstring shown = plat::AnsiToWide(path);
    MyPrintLogW(0, "CSCSI::SendCmd", scsitext::kOpenPathFailed, shown.c_str(),
                static_cast<int>(error));
    return kFail;
  }
  return SendCmd2(device.get(), aCdb, aCdbLen, aDirection, aDataLen, aData);
}

unsigned CSDCmd::SendSDCmd2(void* aHandle, const unsigned char* aCdb, unsigned char aCdbLen,
                            unsigned char aDirection, unsigned int aDataLen, unsigned char* aData) {
  if (aHandle == nullptr || aCdb == nullptr || aCdbLen > 16) return kFail;
  // The CDB is copied into a zeroed 16-byte array, so a CDB shorter than 6 bytes reads zeros for
  // the missing address bytes.
  unsigned char cdb[16] = {};
  std::memcpy(cdb, aCdb, aCdbLen);
  // Bytes 2 to 5 form a big-endian number of 512-byte blocks: 00 00 01 00 is block 256, byte
  // offset 131072.
  const uint64_t block = (static_cast<uint64_t>(cdb[2]) << 24) | (static_cast<uint64_t>(cdb[3]) << 16) |
                         (static_cast<uint64_t>(cdb[4]) << 8) | cdb[5];
  plat::Device* device = AsDevice(aHandle);
  if (device->SetPosition(block * 512) != 0) return kFail;
  uint32_t error = 0;
  uint32_t done = 0;
  // A non-zero length with no buffer fails without any transfer, though the position has already
  // been set.
  if (aDataLen != 0 && aData == nullptr) {
    error = plat::kErrInvalidParam;
  } else if (cdb[0] == 0x28 && aDirection == 2 && aData != nullptr) {
    error = device->Read(aData, aDataLen, done);
  } else {
    error = device->Write(aData, aDataLen, done);
  }
  // A transfer cut short counts as failed: the caller asked for every byte.
  if (error == 0 && done != aDataLen) error = plat::kErrIo;
  if (error != 0) {
    MyPrintLogW(0, "CSDCmd::SendSDCmd2", scsitext::kFileTransferFailed, static_cast<int>(error));
    return kFail;
  }
  return kOk;
}

unsigned CSDCmd::SendSDCmd(unsigned int aPhyDevIndex, const unsigned char* aCdb, unsigned char aCdbLen,
                           unsigned char aDirection, unsigned int aDataLen, unsigned char* aData) {
  plat::OpenOptions options;
  // Opened without write sharing, unbuffered and write-through, so each transfer goes straight to
  // the device.
  options.shareWrite = false;
  options.noBuffering = true;
  options.writeThrough = true;
  uint32_t error = 0;
  std::unique_ptr<plat::Device> device =
      plat::Current().Open(plat::PhysicalDrivePathUpper(static_cast<int>(aPhyDevIndex)), options, error);
  if (!device) {
    MyPrintLogW(0, "CSDCmd::SendSDCmd", scsitext::kOpenDriveFailed,
                static_cast<int>(aPhyDevIndex), static_cast<int>(error));
    return kFail;
  }
  return SendSDCmd2(device.get(), aCdb, aCdbLen, aDirection, aDataLen, aData);
}

unsigned CGetDescriptor::SendCmd(void* aHubHandle, unsigned long aConnectionIndex, unsigned short wValue,
                                 unsigned short wIndex, unsigned short wLength, unsigned int /*aReserved*/,
                                 unsigned char* aOut) {
  // The answer must fit the request's data area, and there must be somewhere to put it.
  if (aHubHandle == nullptr || wLength > kRequestSize - kDataOffset || (wLength != 0 && aOut == nullptr))
    return kFail;
  // Layout, little-endian: bytes 0-3 hold the connection index, 4-5 are zero, 6-7 wValue, 8-9
  // wIndex, 10-11 wLength, and the answer sits at kDataOffset. For example, wValue 0x0100 puts
  // 0x00 at byte 6 and 0x01 at byte 7.
  std::vector<unsigned char> request(kRequestSize, 0);
  const auto put16 = [&](size_t at, unsigned v) {
    request[at] = static_cast<unsigned char>(v & 0xFF);
    request[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  };
  const auto index = static_cast<uint32_t>(aConnectionIndex);
  put16(0, index & 0xFFFF);
  put16(2, index >> 16);
  // bytes 4 and 5: request type and request, both 0
  put16(6, wValue);
  put16(8, wIndex);
  put16(10, wLength);
  // The answer is read back from the same block; only wLength bytes from kDataOffset are copied
  // out.
  if (AsDevice(aHubHandle)->HubDescriptorRequest(request.data(), kRequestSize) != 0) return kFail;
  if (wLength != 0) std::memcpy(aOut, request.data() + kDataOffset, wLength);
  return kOk;
}

unsigned CGetDescriptor::SendCmd(const char* aHubPath, unsigned long aConnectionIndex, unsigned short wValue,
                                 unsigned short wIndex, unsigned short wLength, unsigned int aReserved,
                                 unsigned char* aOut) {
  if (aHubPath == nullptr) return kFail;
  uint32_t error = 0;
  // The hub is opened with default options for this one request and closed on return; aReserved is
  // passed on unused.
  std::unique_ptr<plat::Device> hub = plat::Current().Open(aHubPath, plat::OpenOptions{}, error);
  if (!hub) return kFail;
  return SendCmd(hub.get(), aConnectionIndex, wValue, wIndex, wLength, aReserved, aOut);
}
