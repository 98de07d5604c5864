#include <windows.h>

#include <system_error>

#include "Files/Writable.h"

namespace plat::files {

bool IsWritableFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
  // Creating a file is the one test that also counts the folder's access list.
  wchar_t name[MAX_PATH];
  if (GetTempFileNameW(folder.c_str(), L"zw", 0, name) == 0) return false;
  DeleteFileW(name);
  return true;
}

}  // namespace plat::files
