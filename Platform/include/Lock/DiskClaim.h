// A machine-wide claim on one disk, so that two programs (a GUI and zarnetctl, or the GUIs of two
// users) never talk to the same disk at once: the fingerprint module matches answers to requests
// by order only.
//
// A claim is named by a key that identifies the disk (its serial text and device id, not a drive
// letter, which changes when the disk re-enumerates). It is held while the object lives and ends
// with the process whichever way that ends. Linux: an advisory lock (flock) on a file in the
// lock folder; Windows: a named mutex in the global namespace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace plat {

class DiskClaim {
 public:
  virtual ~DiskClaim() = default;
};

enum class ClaimResult { kClaimed, kInUse, kFailed };

// Claims the disk named by `key` (any text; characters outside A-Z, a-z, 0-9, '-' and '_' are
// replaced). kInUse when another process holds it (on Linux also another claim of this process);
// kFailed with a system error when the claim could not be made at all. Null unless kClaimed.
std::unique_ptr<DiskClaim> ClaimDisk(const std::string& key, ClaimResult& result, uint32_t& systemError);

// Linux: the folder of the lock files, ZARNET_LOCK_DIR when set, else "/run/lock" when it is a
// writable folder, else the temporary folder. Empty on Windows.
std::filesystem::path DiskClaimFolder();

// Who holds a claim: the process and its user, when the system tells (Linux: its lock table).
struct ClaimHolder {
  bool known = false;
  long pid = 0;
  uint32_t uid = 0;
};
// The holder of the claim on `key` now; unknown when nobody holds it or the system does not say.
ClaimHolder DiskClaimHolder(const std::string& key);

// A program's single-instance lock, per user: another user can neither take it nor hold it
// against this one. Linux: a lock file named with the user's id in ZARNET_LOCK_DIR when set, else
// in XDG_RUNTIME_DIR when that is this user's private folder, else in the lock folder; a file
// under that name that another user owns is not obeyed (kFailed with EPERM). Windows: a named
// mutex of the session.
std::unique_ptr<DiskClaim> ClaimProgramInstance(const std::string& name, ClaimResult& result, uint32_t& systemError);

}  // namespace plat
