// The counting loop of a whole-file copy, apart from the system calls that feed it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "Files/FileCopy.h"

namespace plat::files {

// The two open ends of a copy. Each call returns 0 or the system error number, and the bytes it
// moved in `done`.
class CopyEnds {
 public:
  virtual ~CopyEnds() = default;
  virtual uint32_t Read(void* buffer, uint32_t length, uint32_t& done) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) = 0;
};

// The size of one read.
constexpr uint32_t kCopyChunk = 64 * 1024;

// Reads until the source ends and writes what each read gave. Fails at the first failed call,
// at a write that took fewer bytes than it was given, and when the source gave more or fewer
// bytes than `sourceBytes`.
CopyResult CopyLoop(CopyEnds& ends, uint64_t sourceBytes);

// The end of a copy once the target was closed (`closeError` 0 or the system error): a close that
// failed fails the copy, and a failed copy's target is removed.
CopyResult FinishCopy(CopyResult result, uint32_t closeError, const std::filesystem::path& target);

}  // namespace plat::files
