// Whether this process may create files in a folder.
#pragma once

#include <filesystem>

namespace plat::files {

// True when `folder` is a folder this process may create and write files in (its user's rights,
// not only the folder's mode bits).
bool IsWritableFolder(const std::filesystem::path& folder);

}  // namespace plat::files
