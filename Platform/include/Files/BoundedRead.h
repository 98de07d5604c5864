// Whole small files read with a size bound and a type check: settings, texts and the deployment
// file may sit in folders other users can write (the temporary folder), where a FIFO, a link to a
// device or a huge sparse file must neither hang the program nor exhaust its memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace plat::files {

enum class ReadStatus {
  kRead = 0,     // the whole file is in `bytes`
  kMissing,      // no such file
  kNotRegular,   // a FIFO, device, folder or (when links are not followed) a symbolic link
  kTooLarge,     // more than the bound
  kError,        // it could not be opened or read (the system error is the last one)
};

// Reads `file` whole when it is a regular file of at most `limit` bytes. The file is opened
// without waiting (a FIFO answers kNotRegular at once) and, unless `followLinks`, without
// following a link in its last component; its type and size are taken from the open file.
// `bytes` is emptied on every status but kRead.
ReadStatus ReadBoundedFile(const std::filesystem::path& file, size_t limit, std::string& bytes,
                           bool followLinks = false);

// The bounds of the suite's own files.
inline constexpr size_t kSettingsFileLimit = 64 * 1024;   // settings, INI files, the deployment file
inline constexpr size_t kTextFileLimit = 1024 * 1024;     // the agreement text

}  // namespace plat::files
