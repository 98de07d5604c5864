// Copying one file whole, with every read and write counted.
//
// A copy succeeds only when every byte the source held when it was opened was read and written:
// a read or write that moves fewer bytes than asked, a source that ends early or grows while it
// is copied, and a failure to close the target all fail the copy. A target left incomplete is
// removed, so a failed copy never leaves a shortened file behind.
#pragma once

#include <cstdint>
#include <filesystem>

namespace plat::files {

struct CopyResult {
  enum Stage : uint8_t {
    kDone = 0,
    kOpenSource = 1,    // the source could not be opened for reading (or is not a regular file)
    kCreateTarget = 2,  // the target could not be created or truncated
    kRead = 3,          // a read failed, or the source's length changed
    kWrite = 4,         // a write failed or was short, or the target could not be closed
  };
  Stage failedAt = kDone;
  uint32_t systemError = 0;  // the system's error number; 0 for a short count
  uint64_t bytes = 0;        // bytes written to the target

  bool Ok() const { return failedAt == kDone; }
};

// Copies `from` to `to`, creating or truncating `to`. The source is opened with sharing allowed
// to all. Linux: the target gets the source's permission bits (less the umask), and a symbolic
// link in the target's place is refused.
CopyResult CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace plat::files
