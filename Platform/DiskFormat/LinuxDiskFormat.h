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

}  // namespace plat::diskformat::linuxfmt
