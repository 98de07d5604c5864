/*
 * Counts a folder writable when it is an existing directory the process may both write to and
 * enter.
 */
#include <unistd.h>

#include <system_error>

#include "Files/Writable.h"

namespace plat::files {

bool IsWritableFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace plat::files
