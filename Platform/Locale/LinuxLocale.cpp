// The Linux backend of the locale facility.
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "Locale/Locale.h"

namespace plat {

uint16_t UserDefaultUILanguage() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LangIdFromLocaleName(value);
  }
  return LangIdFromLocaleName(nullptr);
}

std::filesystem::path TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') {
    std::filesystem::path folder(tmpdir);
    // "/tmp/" and "/tmp" name the same folder; callers append their own separator.
    while (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    return folder;
  }
  return "/tmp";
}

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path();
}

}  // namespace plat
