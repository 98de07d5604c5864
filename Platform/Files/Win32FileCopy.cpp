// Whole-file copy on Windows: CreateFileW, ReadFile and WriteFile with their counts checked.
#include <windows.h>

#include "Files/CopyLoop.h"

namespace plat::files {
namespace {

// A file handle closed when it goes.
struct File {
  HANDLE h = INVALID_HANDLE_VALUE;
  File() = default;
  explicit File(HANDLE handle) : h(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // Closes now; 0 or the system error.
  uint32_t Close() {
    const HANDLE handle = h;
    h = INVALID_HANDLE_VALUE;
    // h is cleared first so the destructor never closes the handle a second time, even when
    // CloseHandle fails.
    return (handle != INVALID_HANDLE_VALUE && !CloseHandle(handle)) ? GetLastError() : 0;
  }
};

// ReadFile reports end of file as success with 0 bytes, which CopyLoop takes as the end of the
// source.
class HandleEnds final : public CopyEnds {
 public:
  HandleEnds(HANDLE source, HANDLE target) : source_(source), target_(target) {}
  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override {
    DWORD n = 0;
    const BOOL ok = ReadFile(source_, buffer, length, &n, nullptr);
    done = n;
    return ok ? 0 : GetLastError();
  }
  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override {
    DWORD n = 0;
    const BOOL ok = WriteFile(target_, buffer, length, &n, nullptr);
    done = n;
    return ok ? 0 : GetLastError();
  }

 private:
  HANDLE source_;
  HANDLE target_;
};

}  // namespace

CopyResult CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  CopyResult result;
  // The share flags let other programs keep the source open, write it, rename it or delete it
  // during the copy. Any change in size is caught by CopyLoop's count check.
  File source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (source.h == INVALID_HANDLE_VALUE || !GetFileSizeEx(source.h, &size)) {
    result.failedAt = CopyResult::kOpenSource;
    // GetLastError reports whichever failed, the open or the size query.
    result.systemError = GetLastError();
    return result;
  }
  // CREATE_ALWAYS replaces an existing target, and share mode 0 keeps others from opening it until
  // it is closed.
  File target(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (target.h == INVALID_HANDLE_VALUE) {
    result.failedAt = CopyResult::kCreateTarget;
    result.systemError = GetLastError();
    return result;
  }
  HandleEnds ends(source.h, target.h);
  const CopyResult copied = CopyLoop(ends, static_cast<uint64_t>(size.QuadPart));
  return FinishCopy(copied, target.Close(), to);
}

}  // namespace plat::files
