/*
 * Builds the argument vectors that format a node with mkfs.exfat, mkfs.vfat or mkfs.ntfs, and runs
 * such a vector, turning its outcome into a Failure. It also copies the data ranges of a sparse
 * file piece by piece. The vector from Command goes unchanged into Run, whose first word picks the
 * name under which a failure is reported.
 */
#include "MkfsTool.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform.h"
#include "Process/Process.h"

namespace plat::diskformat::mkfs {

std::vector<std::wstring> Command(uint32_t fileSystem, const FormatRequest& request, uint64_t hiddenSectors,
                                  const std::string& target, bool plainFile) {
  // Example: a partition starting at sector 64 passes "64" to -h for FAT32 and to -p for NTFS;
  // exFAT takes no start.
  const std::wstring hidden = std::to_wstring(hiddenSectors);
  std::vector<std::wstring> words;
  switch (fileSystem) {
    case kExfat:
      words = {L"mkfs.exfat", L"-L", request.label};
      if (!request.quick) words.push_back(L"--full-format");
      break;
    case kFat32:
      words = {L"mkfs.vfat", L"-F", L"32", L"-n", request.label, L"-h", hidden, L"--mbr=n"};
      break;
    case kNtfs:
      // Heads 255 and sectors per track 63 match the geometry that the table's
      // cylinder-head-sector fields are written with.
      words = {L"mkfs.ntfs", L"-q", L"-L", request.label, L"-p", hidden, L"-H", L"255", L"-S", L"63"};
      if (request.quick) words.push_back(L"-Q");
      if (request.clusterBytes != 0) {
        words.push_back(L"-c");
        words.push_back(std::to_wstring(request.clusterBytes));
      }
      if (plainFile) words.push_back(L"-F");  // it refuses a plain file otherwise
      break;
    default:
      return {};
  }
  // The target comes last, after every option.
  words.push_back(AnsiToWide(target));
  return words;
}

Failure Run(const std::vector<std::wstring>& command) {
  if (command.empty()) return {"mkfs", kErrInvalidParam};
  const char* name = "mkfs";
  for (const char* known : {"mkfs.exfat", "mkfs.vfat", "mkfs.ntfs"}) {
    if (command.front() == AnsiToWide(known)) name = known;
  }
  const std::vector<std::wstring> arguments(command.begin() + 1, command.end());
  // The tool's chatter is collected rather than shown: it belongs in the log when the run fails.
  std::string said;
  const process::Outcome outcome = process::Run(command.front(), arguments, said);
  // A program that could not start reports its system error, or not found when there is none.
  // After a start, an unknown exit status is an I/O failure and a non-zero status is reported as
  // is, both carrying the collected output.
  if (!outcome.started) return {name, outcome.systemError != 0 ? outcome.systemError : kErrNotFound};
  if (!outcome.exitCodeKnown) return {name, kErrIo, said};
  if (outcome.exitCode != 0) return {name, outcome.exitCode, said};
  return {};
}

Failure CopyDataRanges(int fd, uint64_t length, const RangeWriter& write) {
  constexpr uint64_t kPiece = 1 << 20;
  std::vector<uint8_t> buffer(kPiece);
  uint64_t at = 0;
  while (at < length) {
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole to the end
      return {"lseek", LastSystemError()};
    }
    // Example: a 10 MiB file with data at 0 to 1.5 MiB and 256 KiB at 8 MiB gives writes at 0 (1
    // MiB), at 1 MiB (512 KiB) and at 8 MiB (256 KiB). A range running past `length` is cut at it.
    if (static_cast<uint64_t>(data) >= length) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return {"lseek", LastSystemError()};
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), length);
    for (uint64_t pos = static_cast<uint64_t>(data); pos < end;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, end - pos));
      const ssize_t got = ::pread(fd, buffer.data(), n, static_cast<off_t>(pos));
      // A short read counts as an I/O failure.
      if (got != static_cast<ssize_t>(n)) return {"read", got < 0 ? LastSystemError() : kErrIo};
      if (const Failure f = write(pos, buffer.data(), n); f.Failed()) return f;
      pos += n;
    }
    at = end;
  }
  return {};
}

}  // namespace plat::diskformat::mkfs
