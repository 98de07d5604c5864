#include "TextFile.h"

#include <fstream>
#include <system_error>

namespace appcore {

bool ReadTextLines(const std::filesystem::path& file, std::vector<std::string>& lines) {
  lines.clear();
  if (file.empty()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
  }
  return true;
}

bool ReplaceTextFile(const std::filesystem::path& file, std::string_view text) {
  if (file.empty()) return false;
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace appcore
