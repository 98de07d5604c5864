// The format tools of Linux (mkfs.exfat, mkfs.vfat, mkfs.ntfs), run with an argument vector, and
// the copy of a formatted sparse file's written ranges. Not built for Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DiskFormat/DiskFormat.h"

namespace plat::diskformat::mkfs {

// The argument vector (the program first) that formats `target` as `fileSystem` (0 to 2; empty
// otherwise). `hiddenSectors` is the volume's start on its disk in 512-byte sectors; `plainFile`
// says that the target is a file, not a block device.
std::vector<std::wstring> Command(uint32_t fileSystem, const FormatRequest& request, uint64_t hiddenSectors,
                                  const std::string& target, bool plainFile);

// Runs the command; its program's name is the failing request.
Failure Run(const std::vector<std::wstring>& command);

// Calls `write` for each range of the open file `fd` that holds data (SEEK_DATA / SEEK_HOLE) up to
// `length`, in pieces of at most 1 MiB; holes are skipped.
using RangeWriter = std::function<Failure(uint64_t offset, const uint8_t* data, uint32_t length)>;
Failure CopyDataRanges(int fd, uint64_t length, const RangeWriter& write);

}  // namespace plat::diskformat::mkfs
