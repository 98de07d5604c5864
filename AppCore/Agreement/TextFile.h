// Small text files of the programs: settings files read line by line and rewritten whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Files/BoundedRead.h"

namespace appcore {

// The file's lines without their line ends ("\n" or "\r\n"); a last line without a line end
// counts as a line. False, with lines emptied, when the file cannot be opened, is a link, is not a
// regular file (a FIFO, a device) or is larger than `limit` bytes: these files may sit in a folder
// other users can write.
bool ReadTextLines(const std::filesystem::path& file, std::vector<std::string>& lines,
                   size_t limit = plat::files::kSettingsFileLimit);

// Replaces the file's contents with text (bytes as given), creating the file when missing.
// Refuses a file that is a symbolic link, so that a link planted in a shared folder cannot
// redirect the write. False when the file cannot be written.
bool ReplaceTextFile(const std::filesystem::path& file, std::string_view text);

}  // namespace appcore
