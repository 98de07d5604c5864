// The image exports whose shape the generated forms do not cover: writing an image through a
// device path and clearing a medium.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "ExportSupport.h"
#include "Func/MyFunc.h"
#include "ImageFile.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Platform.h"
#include "SectorOps.h"
#include "State.h"
#include "Volume/VolumeSize.h"

namespace lt = ardeno::logtext;

namespace ardeno {
namespace {

// Bytes per transfer: the image is read and the device written one block of this size at a time,
// so memory holds one block whatever the image size. A 100000-byte image goes as 32768, 32768,
// 32768 and then 1696.
constexpr unsigned kChunk = 32768;
// Returned by both exports on the first device write that fails. Bytes already written stay on the
// medium, and no write is retried here.
constexpr unsigned kErrDeviceWrite = 303;
// The raw transfer carries a 24-bit sector number: bytes beyond this would land on the first ones.
constexpr unsigned long long kRawAddressSpace = 0x1000000ull * 512;

// Opens the device path for the whole operation, as a handle of the set-up exports would be
// opened: null, with the failure logged under the export's name, when it does not open.
std::unique_ptr<plat::Device> OpenDesc(const char* exportName, const wchar_t* desc) {
  uint32_t error = 0;
  // The wide description is converted to the narrow form the platform opens. `error` carries the
  // platform's code into the log.
  std::unique_ptr<plat::Device> device = plat::Current().Open(plat::WideToAnsi(desc), plat::OpenOptions{}, error);
  if (!device) MyPrintLogW(1, exportName, lt::kDescOpenFailed, desc, static_cast<int>(error));
  return device;
}

}  // namespace
}  // namespace ardeno

using namespace ardeno;

extern "C" {

unsigned ARDENO_CALL WriteISOByDescA_ArdenoAPI(const wchar_t* aDevDesc, char aDiskLetter, const char* aFilePath,
                                               ArdenoByteProgress aProgress, void* aUserData) {
  static const char* const kName = "WriteISOByDescA_ArdenoAPI";
  // Parameters are checked before initialisation, so a bad argument reports the parameter error
  // even when the library is not initialised.
  if (!IsLetter(aDiskLetter) || aFilePath == nullptr || aDevDesc == nullptr) {
    MyPrintLogW(1, kName, lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  const std::wstring widePath = plat::AnsiToWide(aFilePath);
  op::ImageFile file;
  int openError = 0;
  if (file.Open(std::filesystem::path(widePath), openError) != kErrSuccess) {
    MyPrintLogW(1, kName, lt::kImageOpenFailed, widePath.c_str(), openError);
    return op::kErrImageOpen;
  }
  const unsigned long long length = file.size();
  unsigned long long capacity = 0;
  if (op::GetDiskCap(Target::Letter(aDiskLetter, kName), &capacity) != kErrSuccess) {
    MyPrintLogW(1, kName, lt::kCapacityFailed);
    return kErrUnknown;
  }
  // Both limits are checked before the device is opened, so nothing is written when the image
  // cannot fit. kRawAddressSpace is 16777216 sectors of 512 bytes, which is 8 GiB, so a 9 GiB
  // image is refused even on a 16 GiB medium.
  if (capacity < length || length > kRawAddressSpace) {
    MyPrintLogW(1, kName, lt::kImageTooLarge);
    return kErrNoSpace;
  }
  const std::unique_ptr<plat::Device> device = OpenDesc(kName, aDevDesc);
  if (!device) return kErrUnknown;
  const Target held = Target::Handle(device.get(), kName);
  std::vector<unsigned char> chunk(kChunk);
  for (unsigned long long done = 0; done < length;) {
    size_t n = 0;
    // Read fills the whole chunk except at the end, where `n` is what remains. It returns false
    // only when the file yields less than that.
    if (!file.Read(chunk.data(), kChunk, n)) {
      MyPrintLogW(1, kName, lt::kImageReadFailed, static_cast<int>(plat::LastSystemError()));
      return op::kErrImageRead;
    }
    if (op::WriteDevByHandle(held, done, n, chunk.data(), nullptr, nullptr) != kErrSuccess) return kErrDeviceWrite;
    done += n;
    // Progress gets the image size and the bytes written so far, once after every chunk.
    if (aProgress != nullptr) aProgress(length, done, aUserData);
  }
  // The export's result is that of the flush.
  return op::FlushByRead(held);
}

unsigned ARDENO_CALL ClearISOA_ArdenoAPI(const wchar_t* aDevDesc, char aDiskLetter, ArdenoByteProgress aProgress,
                                         void* aUserData) {
  static const char* const kName = "ClearISOA_ArdenoAPI";
  if (!IsLetter(aDiskLetter) || aDevDesc == nullptr || aDevDesc[0] == L'\0') {
    MyPrintLogW(1, kName, lt::kBadParam);
    return kErrBadParam;
  }
  uint64_t total = 0;
  // The span zeroed is the volume's total size, read through the letter, while the writes go
  // through the device opened by its description.
  if (plat::volume::TotalBytes(aDiskLetter, total) != 0) return kErrUnknown;
  const std::unique_ptr<plat::Device> device = OpenDesc(kName, aDevDesc);
  if (!device) return kErrUnknown;
  const Target held = Target::Handle(device.get(), kName);
  const std::vector<unsigned char> zeros(kChunk, 0);
  for (unsigned long long done = 0; done < total;) {
    const auto n = static_cast<unsigned>(std::min<unsigned long long>(kChunk, total - done));
    if (op::WriteDevByHandle(held, done, n, zeros.data(), nullptr, nullptr) != kErrSuccess) return kErrDeviceWrite;
    done += n;
    if (aProgress != nullptr) aProgress(total, done, aUserData);
  }
  // Success is returned once every write succeeded, whatever the flush returns.
  op::FlushByRead(held);
  return kErrSuccess;
}

}  // extern "C"
