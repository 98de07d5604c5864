// The read loop of a bounded whole-file read, shared by the backends: one byte past the bound is
// asked for, so that a file that grew since its size was taken is caught.
#pragma once

#include <cstddef>
#include <string>

#include "Files/BoundedRead.h"

namespace plat::files {

// `read(buffer, size)` answers the bytes read, 0 at the end, negative on an error. `bytes` holds
// the file on kRead and is empty otherwise.
template <typename ReadFunction>
ReadStatus ReadUpTo(size_t limit, std::string& bytes, ReadFunction read) {
  bytes.resize(limit + 1);
  size_t got = 0;
  ReadStatus status = ReadStatus::kRead;
  while (got < bytes.size()) {
    const long n = read(bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      status = ReadStatus::kError;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (status == ReadStatus::kRead && got > limit) status = ReadStatus::kTooLarge;
  bytes.resize(status == ReadStatus::kRead ? got : 0);
  return status;
}

}  // namespace plat::files
