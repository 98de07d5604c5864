/*
 * Reads a whole file on Windows with a size bound. It opens with share modes that let others keep
 * writing, rejects anything but a plain disk file, and checks the size before reading at most
 * limit bytes through ReadUpTo.
 */
#include <windows.h>

#include "Files/BoundedRead.h"
#include "ReadUpTo.h"

namespace plat::files {

ReadStatus ReadBoundedFile(const std::filesystem::path& file, size_t limit, std::string& bytes, bool followLinks) {
  bytes.clear();
  if (file.empty()) return ReadStatus::kMissing;
  // A reparse point is opened as itself unless links are followed.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadStatus::kMissing : ReadStatus::kError;
  }
  ReadStatus status = ReadStatus::kRead;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  // Pipes and devices fail on the file type. When links are not followed, a link is opened as
  // itself and fails here on its reparse attribute.
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    status = ReadStatus::kNotRegular;
  } else if (!::GetFileSizeEx(handle, &size)) {
    status = ReadStatus::kError;
  } else if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit) {
    status = ReadStatus::kTooLarge;
  } else {
    status = ReadUpTo(limit, bytes, [handle](char* buffer, size_t size) -> long {
      DWORD n = 0;
      if (!::ReadFile(handle, buffer, static_cast<DWORD>(size), &n, nullptr)) return -1;
      return static_cast<long>(n);
    });
  }
  ::CloseHandle(handle);
  return status;
}

}  // namespace plat::files
