/*
 * Answers two questions about a drive letter: its volume's size and its root folder. TotalBytes
 * uses the Windows disk query when the current backend is the system one, and otherwise the length
 * of the device that the letter's volume path opens. RootFolder first checks the overrides that
 * SetLetterFolder stores, under g_mutex and keyed by upper-case letter. Failing that, it builds
 * "X:\" on the Windows backend, or on the Linux backend finds the opened device's mount point in
 * /proc/mounts.
 */
#include "Volume/VolumeSize.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "Platform.h"

namespace plat::volume {

#if defined(_WIN32)
uint32_t SystemTotalBytes(char letter, uint64_t& bytes);  // Win32VolumeSize.cpp
#endif

namespace {

std::mutex g_mutex;
std::map<char, std::filesystem::path> g_folders;

char Upper(char letter) { return static_cast<char>(std::toupper(static_cast<unsigned char>(letter))); }

#if !defined(_WIN32)
// /proc/mounts writes blanks and a few other bytes as octal escapes.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs a backslash, a digit and two more bytes after it, and exactly three octal
    // digits are read. For example "\040" becomes a blank and i skips past the digits.
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool MountPointOf(const std::string& device, std::filesystem::path& folder) {
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(device, ec);
  if (ec) return false;
  std::ifstream mounts("/proc/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, target;
    if (!(fields >> source >> target)) continue;
    std::error_code sourceError;
    // Both sides are canonicalised, so a source reached through a symlink still matches the
    // device. Sources that fail to resolve are skipped, and the first match wins.
    if (std::filesystem::canonical(Unescape(source), sourceError) == wanted && !sourceError) {
      folder = Unescape(target);
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

uint32_t TotalBytes(char letter, uint64_t& bytes) {
  bytes = 0;
  Backend& backend = Current();
#if defined(_WIN32)
  if (std::strcmp(backend.Name(), "win32") == 0) return SystemTotalBytes(letter, bytes);
#endif
  OpenOptions options;
  options.write = false;
  uint32_t error = 0;
  const std::unique_ptr<Device> device = backend.Open(VolumePath(letter), options, error);
  // A failed open that sets no error number reports kErrNotFound, so a failed open never returns
  // 0.
  if (!device) return error != 0 ? error : kErrNotFound;
  return device->GetLength(bytes);
}

bool RootFolder(char letter, std::filesystem::path& folder) {
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_folders.find(Upper(letter));
    if (it != g_folders.end()) {
      folder = it->second;
      return true;
    }
  }
  Backend& backend = Current();
#if defined(_WIN32)
  // Without an override, only the system backend yields a root on Windows.
  if (std::strcmp(backend.Name(), "win32") != 0) return false;
  const char root[4] = {Upper(letter), ':', '\\', '\0'};
  folder = root;
  return true;
#else
  if (std::strcmp(backend.Name(), "linux") != 0) return false;
  OpenOptions options;
  options.write = false;
  uint32_t error = 0;
  const std::unique_ptr<Device> device = backend.Open(VolumePath(letter), options, error);
  return device != nullptr && MountPointOf(device->Path(), folder);
#endif
}

void SetLetterFolder(char letter, const std::filesystem::path& folder) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  // An empty folder removes the letter's override and does not store an empty path.
  if (folder.empty()) {
    g_folders.erase(Upper(letter));
  } else {
    g_folders[Upper(letter)] = folder;
  }
}

}  // namespace plat::volume
