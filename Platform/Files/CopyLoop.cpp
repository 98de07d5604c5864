/*
 * Runs the platform-neutral part of a whole-file copy. It reads fixed chunks through CopyEnds,
 * writes each one, and checks the counts against the source size taken beforehand. After the
 * platform closes the target, a close error becomes a failure, and the target of a failed copy is
 * deleted.
 */
#include "Files/CopyLoop.h"

#include <system_error>
#include <vector>

namespace plat::files {
namespace {

// The bytes counted so far are kept, so a failure still reports how far the copy got.
CopyResult Failed(CopyResult result, CopyResult::Stage stage, uint32_t error) {
  result.failedAt = stage;
  result.systemError = error;
  return result;
}

}  // namespace

CopyResult CopyLoop(CopyEnds& ends, uint64_t sourceBytes) {
  CopyResult result;
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t left = sourceBytes;
  for (;;) {
    uint32_t got = 0;
    uint32_t error = ends.Read(buffer.data(), kCopyChunk, got);
    if (error != 0) return Failed(result, CopyResult::kRead, error);
    if (got > kCopyChunk || got > left) return Failed(result, CopyResult::kRead, 0);  // it grew
    if (got == 0) break;
    left -= got;
    uint32_t put = 0;
    error = ends.Write(buffer.data(), got, put);
    if (error != 0) return Failed(result, CopyResult::kWrite, error);
    if (put != got) return Failed(result, CopyResult::kWrite, 0);
    result.bytes += put;
  }
  if (left != 0) return Failed(result, CopyResult::kRead, 0);  // it ended early
  return result;
}

CopyResult FinishCopy(CopyResult result, uint32_t closeError, const std::filesystem::path& target) {
  if (result.Ok() && closeError != 0) result = Failed(result, CopyResult::kWrite, closeError);
  if (!result.Ok()) {
    std::error_code ec;
    std::filesystem::remove(target, ec);
  }
  return result;
}

}  // namespace plat::files
