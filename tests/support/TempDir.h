// A scratch folder removed with its contents when the test ends.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir() {
    // The static counter tells apart two folders made in the same clock tick by one process; the
    // steady-clock stamp tells apart separate runs of the tests.
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("zarnet-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // The throwing overload is used, so a TempDir is never left without its folder: a failure to
    // create it ends the test instead.
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
