// A sparse file that backs one stretch of emulated medium.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace emu {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens or creates `path` and gives it `size` bytes (a new or grown file stays sparse).
  // False with a message on failure.
  bool Open(const std::filesystem::path& path, uint64_t size, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }
  const std::filesystem::path& Path() const { return path_; }
  // Changes the size; contents below the smaller of the two sizes are kept.
  bool Resize(uint64_t size);

  // Whole transfers inside the file; false on a range outside it or an I/O error.
  bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
  bool WriteAt(uint64_t offset, const void* buffer, size_t length);

 private:
  void Close();
  int fd_ = -1;
  uint64_t size_ = 0;
  std::filesystem::path path_;
};

}  // namespace emu
