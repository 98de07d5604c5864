// Copying a file or folder onto a mounted unit of the disk.
#include <filesystem>
#include <string>
#include <system_error>

#include "Ardeno_USB_APP_API.h"
#include "ExportSupport.h"
#include "File/MyFile.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "PercentReport.h"
#include "Platform.h"
#include "State.h"
#include "Storage/Storage.h"
#include "Volume/VolumeSize.h"

namespace {

constexpr unsigned kErrCopyFailed = 105;
constexpr unsigned kErrPathMissing = 111;

// The last component of a path: the text after its last separator.
std::wstring LastComponent(const std::wstring& path) {
  // For example, "C:\\data\\report.txt" gives "report.txt". A path that ends in a separator gives
  // an empty string, and the copy then aims at the root folder itself.
  const size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

}  // namespace

using namespace ardeno;
namespace fs = std::filesystem;

extern "C" {

unsigned ARDENO_CALL CopyFileByLetterW_ArdenoAPI(wchar_t aDiskLetter, const wchar_t* aFilePath,
                                                 ArdenoPercentProgress aProgress, void* aUserData, unsigned aTag) {
  static const char* const kName = "CopyFileByLetterW_ArdenoAPI";
  if (!IsLetter(aDiskLetter) || aFilePath == nullptr) {
    MyPrintLogW(1, kName, logtext::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  const fs::path source(aFilePath);
  std::error_code ec;
  // Called with an error_code, fs::exists answers false on an error, so a source path that cannot
  // be checked also returns 111.
  if (!fs::exists(source, ec)) return kErrPathMissing;
  const char letter = OtherWidth(aDiskLetter);
  unsigned long long capacity = 0;
  if (const unsigned r = op::GetDiskCap(Target::Letter(letter, kName), &capacity); r != kErrSuccess) return r;
  unsigned long long size = 0;
  if (const unsigned r = CMyFile::MyGetFileSize(aFilePath, size); r != kErrSuccess) return r;
  if (size > capacity) return kErrNoSpace;  // the whole capacity, not the free space
  const fs::file_status status = fs::status(source, ec);
  if (ec) return kErrUnknown;
  fs::path root;
  if (!plat::volume::RootFolder(letter, root)) return kErrCopyFailed;
  const fs::path target = root / LastComponent(aFilePath);
  // Progress is reported only twice: 40 once the checks pass and before any copying, then 100
  // after the copy.
  PercentReport{aProgress, aUserData, aTag}(40);
  if (fs::is_directory(status)) {
    // create_directory answers false when the folder already exists, so copying a folder whose
    // name is already at the root fails with 105.
    if (!fs::create_directory(target, ec) || ec) return kErrCopyFailed;
    // The folder is created first, then its contents are copied into it from the source.
    if (const unsigned r = CMyFile::CopyDirectory(target.wstring().c_str(), aFilePath); r != kErrSuccess) return r;
  } else if (!plat::storage::CopyFileReplacing(source, target)) {
    return kErrCopyFailed;
  }
  PercentReport{aProgress, aUserData, aTag}(100);
  return kErrSuccess;
}

}  // extern "C"
