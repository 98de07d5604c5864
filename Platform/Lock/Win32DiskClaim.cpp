/*
 * Gives the same claims on Windows through named mutexes owned by a MutexClaim. Disk claims try
 * the global namespace first so they reach across sessions, while program instances stay in the
 * session's namespace. There is no lock folder and no holder lookup, so both return empty values.
 */
#include <windows.h>

#include "DiskClaimKey.h"
#include "Lock/DiskClaim.h"
#include "Platform.h"

namespace plat {
namespace {

class MutexClaim final : public DiskClaim {
 public:
  explicit MutexClaim(HANDLE mutex) : mutex_(mutex) {}
  ~MutexClaim() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  MutexClaim(const MutexClaim&) = delete;
  MutexClaim& operator=(const MutexClaim&) = delete;

 private:
  HANDLE mutex_;
};

// A named mutex, in the global namespace when `global` and allowed, else the session's.
std::unique_ptr<DiskClaim> ClaimMutex(const std::wstring& suffix, bool global, ClaimResult& result,
                                      uint32_t& systemError) {
  result = ClaimResult::kFailed;
  systemError = 0;
  // If the global name cannot be created, the session's name is tried.
  HANDLE mutex = global ? CreateMutexW(nullptr, FALSE, (L"Global\\" + suffix).c_str()) : nullptr;
  if (mutex == nullptr) mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + suffix).c_str());
  if (mutex == nullptr) {
    systemError = GetLastError();
    return nullptr;
  }
  const DWORD waited = WaitForSingleObject(mutex, 0);
  // A zero wait only tests the mutex. An abandoned mutex, left by an owner that ended without
  // releasing it, still passes to this thread and counts as claimed.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    result = ClaimResult::kClaimed;
    return std::make_unique<MutexClaim>(mutex);
  }
  // The handle is closed when the mutex is not owned; a timeout means another holder has it.
  CloseHandle(mutex);
  if (waited == WAIT_TIMEOUT) {
    result = ClaimResult::kInUse;
  } else {
    systemError = GetLastError();
  }
  return nullptr;
}

}  // namespace

std::filesystem::path DiskClaimFolder() { return {}; }

std::unique_ptr<DiskClaim> ClaimDisk(const std::string& key, ClaimResult& result, uint32_t& systemError) {
  return ClaimMutex(Utf8ToWide("ZarnetDisk-" + DiskClaimName(key)), true, result, systemError);
}

ClaimHolder DiskClaimHolder(const std::string&) { return {}; }

std::unique_ptr<DiskClaim> ClaimProgramInstance(const std::string& name, ClaimResult& result, uint32_t& systemError) {
  return ClaimMutex(Utf8ToWide("ZarnetProgram-" + DiskClaimName(name)), false, result, systemError);
}

}  // namespace plat
