// The image file an image writer copies: only a regular file is opened, its 64-bit size is known
// before anything is written, and it is read in blocks, so that memory stays bounded whatever its
// size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ardeno::op {

// The image could not be opened: missing, unreadable, or not a regular file (a folder, a pipe, a
// device node).
constexpr unsigned kErrImageOpen = 100;
// Fewer bytes than the file's size could be read.
constexpr unsigned kErrImageRead = 102;

class ImageFile {
 public:
  // Opens `path` for reading: 0, or 100 with `systemError` set. Anything but a regular file is
  // refused before it is opened (opening a pipe would wait for a writer).
  unsigned Open(const std::filesystem::path& path, int& systemError) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
      systemError = error ? error.value()
                          : static_cast<int>(std::filesystem::is_directory(status) ? std::errc::is_a_directory
                                                                                    : std::errc::invalid_argument);
      return kErrImageOpen;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
      systemError = error.value();
      return kErrImageOpen;
    }
    file_.open(path, std::ios::binary);
    if (!file_) {
      systemError = static_cast<int>(std::errc::permission_denied);
      return kErrImageOpen;
    }
    size_ = size;
    systemError = 0;
    return 0;
  }

  uint64_t size() const { return size_; }

  // Reads the next `length` bytes, or the rest of the file when less is left: false when the
  // file gives fewer than that (it shrank or a read failed). `got` is the count read.
  bool Read(unsigned char* out, size_t length, size_t& got) {
    const uint64_t left = size_ - position_;
    const size_t want = left < length ? static_cast<size_t>(left) : length;
    file_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(want));
    got = static_cast<size_t>(file_.gcount());
    position_ += got;
    return got == want;
  }

 private:
  std::ifstream file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

}  // namespace ardeno::op
