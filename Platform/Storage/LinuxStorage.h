// The Linux side of volumes, exposed for its tests.
#pragma once

#include <string>

namespace plat::storage::linuxvol {

// The node name of the volume on a whole disk named `disk` ("sdb"): its partition with the lowest
// number ("sdb1"), or the disk itself when it has none. Reads <sysRoot>/class/block/<disk>.
std::string VolumeNodeName(const std::string& sysRoot, const std::string& disk);

}  // namespace plat::storage::linuxvol
