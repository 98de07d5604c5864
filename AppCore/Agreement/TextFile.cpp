/*
 * Splits a size-limited file into lines, and replaces a file's whole contents in one truncating
 * write; the settings readers and writers go through these two.
 */
#include "TextFile.h"

#include <fstream>
#include <string>
#include <system_error>

#include "Files/BoundedRead.h"

namespace appcore {

bool ReadTextLines(const std::filesystem::path& file, std::vector<std::string>& lines, size_t limit) {
  lines.clear();
  std::string bytes;
  if (plat::files::ReadBoundedFile(file, limit, bytes) != plat::files::ReadStatus::kRead) return false;
  size_t start = 0;
  // Text ending in "\n" gets no empty last line, because the loop stops once start reaches the
  // size; "a\n\nb" gives "a", "", "b".
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    // Only one '\r' right before each line end is removed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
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
  // close flushes the stream, so an error that shows only when flushing still makes the result
  // false.
  return static_cast<bool>(out);
}

}  // namespace appcore
