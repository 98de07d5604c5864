// The Linux side of the drive format, exposed for its tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DiskFormat/DiskFormat.h"

namespace plat::diskformat::linuxfmt {

struct MountEntry {
  unsigned major = 0, minor = 0;  // the mounted device
  std::string target;             // the mount point, unescaped
};

// The entries of a /proc/self/mountinfo text.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// Unmounts (without force) every entry whose device `matches` accepts, the latest mount first;
// `unmount` answers 0 or an errno. The first refusal ends it as a failed "umount2".
using Unmounter = std::function<int(const std::string& target)>;
Failure UnmountMatching(const std::vector<MountEntry>& mounts, const std::function<bool(unsigned, unsigned)>& matches,
                        const Unmounter& unmount);

// Has the kernel read a disk's partition table again; `reread` asks once (BLKRRPART) and answers 0
// or an errno. The kernel answers EBUSY while a partition of the disk is open, and udev opens a
// volume to probe it each time a program that wrote to it closes it (the unit format just before
// the drive's table is wiped): asked again every 100 ms until 10 seconds have passed on the clock.
// Any other refusal, or a partition still busy then, fails as "BLKRRPART".
Failure RereadTable(const std::function<int()>& reread);

}  // namespace plat::diskformat::linuxfmt
