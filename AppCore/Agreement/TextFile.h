// Small text files of the programs: settings files read line by line and rewritten whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace appcore {

// The file's lines without their line ends ("\n" or "\r\n"); a last line without a line end
// counts as a line. False, with lines emptied, when the file cannot be opened.
bool ReadTextLines(const std::filesystem::path& file, std::vector<std::string>& lines);

// Replaces the file's contents with text (bytes as given), creating the file when missing.
// Refuses a file that is a symbolic link, so that a link planted in a shared folder cannot
// redirect the write. False when the file cannot be written.
bool ReplaceTextFile(const std::filesystem::path& file, std::string_view text);

}  // namespace appcore
