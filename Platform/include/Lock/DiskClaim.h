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

}  // namespace plat
