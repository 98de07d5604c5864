// The image exports whose shape the generated forms do not cover: writing an image through a
// device path and clearing a medium.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "ExportSupport.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Platform.h"
#include "SectorOps.h"
#include "State.h"
#include "Volume/VolumeSize.h"

namespace lt = ardeno::logtext;

namespace ardeno {
namespace {

constexpr unsigned kChunk = 32768;
constexpr unsigned kErrImageOpen = 100;
constexpr unsigned kErrImageRead = 102;
constexpr unsigned kErrDeviceWrite = 303;

// A handle of InitDevHandleW_ArdenoAPI, released when it goes.
class DescHandle {
 public:
  DescHandle() = default;
  DescHandle(const DescHandle&) = delete;
  DescHandle& operator=(const DescHandle&) = delete;
  ~DescHandle() {
    if (handle_ != nullptr) UnInitDevHandle_ArdenoAPI(&handle_);
  }
  unsigned Open(const wchar_t* desc) { return InitDevHandleW_ArdenoAPI(desc, &handle_); }
  ARDENO_HANDLE get() const { return handle_; }

 private:
  ARDENO_HANDLE handle_ = nullptr;
};

// Opens the device path for the whole operation; 1 (logged) when it does not open.
unsigned OpenDesc(const char* exportName, const wchar_t* desc, DescHandle& handle) {
  if (handle.Open(desc) != kErrSuccess) {
    MyPrintLogW(1, exportName, lt::kDescOpenFailed, desc, static_cast<int>(plat::LastSystemError()));
    return kErrUnknown;
  }
  return kErrSuccess;
}

}  // namespace
}  // namespace ardeno

using namespace ardeno;

extern "C" {

unsigned ARDENO_CALL WriteISOByDescA_ArdenoAPI(const wchar_t* aDevDesc, char aDiskLetter, const char* aFilePath,
                                               ArdenoByteProgress aProgress, void* aUserData) {
  static const char* const kName = "WriteISOByDescA_ArdenoAPI";
  if (!IsLetter(aDiskLetter) || aFilePath == nullptr || aDevDesc == nullptr) {
    MyPrintLogW(1, kName, lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  const std::wstring widePath = plat::AnsiToWide(aFilePath);
  std::ifstream file(std::filesystem::path(widePath), std::ios::binary);
  if (!file) {
    MyPrintLogW(1, kName, lt::kImageOpenFailed, widePath.c_str(), static_cast<int>(plat::LastSystemError()));
    return kErrImageOpen;
  }
  file.seekg(0, std::ios::end);
  const auto length = static_cast<unsigned long long>(file.tellg());
  file.seekg(0, std::ios::beg);
  unsigned long long capacity = 0;
  if (GetDiskCapByLetterA_ArdenoAPI(aDiskLetter, &capacity) != kErrSuccess) {
    MyPrintLogW(1, kName, lt::kCapacityFailed);
    return kErrUnknown;
  }
  if (capacity < length) {
    MyPrintLogW(1, kName, lt::kImageTooLarge);
    return kErrNoSpace;
  }
  DescHandle handle;
  if (const unsigned r = OpenDesc(kName, aDevDesc, handle); r != kErrSuccess) return r;
  std::vector<unsigned char> chunk(kChunk);
  for (unsigned long long done = 0; done < length;) {
    const auto n = static_cast<unsigned>(std::min<unsigned long long>(kChunk, length - done));
    file.read(reinterpret_cast<char*>(chunk.data()), n);
    if (static_cast<unsigned long long>(file.gcount()) != n) {
      MyPrintLogW(1, kName, lt::kImageReadFailed, static_cast<int>(plat::LastSystemError()));
      return kErrImageRead;
    }
    if (WriteDevByHandle_ArdenoAPI(handle.get(), done, n, chunk.data(), nullptr, nullptr) != kErrSuccess)
      return kErrDeviceWrite;
    done += n;
    if (aProgress != nullptr) aProgress(length, done, aUserData);
  }
  return op::FlushByRead(Target::Handle(handle.get(), kName));
}

unsigned ARDENO_CALL ClearISOA_ArdenoAPI(const wchar_t* aDevDesc, char aDiskLetter, ArdenoByteProgress aProgress,
                                         void* aUserData) {
  static const char* const kName = "ClearISOA_ArdenoAPI";
  if (!IsLetter(aDiskLetter) || aDevDesc == nullptr || aDevDesc[0] == L'\0') {
    MyPrintLogW(1, kName, lt::kBadParam);
    return kErrBadParam;
  }
  uint64_t total = 0;
  if (plat::volume::TotalBytes(aDiskLetter, total) != 0) return kErrUnknown;
  DescHandle handle;
  if (const unsigned r = OpenDesc(kName, aDevDesc, handle); r != kErrSuccess) return r;
  const std::vector<unsigned char> zeros(kChunk, 0);
  for (unsigned long long done = 0; done < total;) {
    const auto n = static_cast<unsigned>(std::min<unsigned long long>(kChunk, total - done));
    if (WriteDevByHandle_ArdenoAPI(handle.get(), done, n, zeros.data(), nullptr, nullptr) != kErrSuccess)
      return kErrDeviceWrite;
    done += n;
    if (aProgress != nullptr) aProgress(total, done, aUserData);
  }
  op::FlushByRead(Target::Handle(handle.get(), kName));
  return kErrSuccess;
}

}  // extern "C"
