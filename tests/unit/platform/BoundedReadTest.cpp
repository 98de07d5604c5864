// Small files read whole: what another user can plant in a shared folder (a FIFO, a link to an
// endless device, a huge sparse file) is refused at once, without reading it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Files/BoundedRead.h"
#include "TempDir.h"

namespace {

using plat::files::ReadBoundedFile;
using plat::files::ReadStatus;

TEST(BoundedRead, RegularFilesUpToTheBoundAndNothingElse) {
  testsupport::TempDir dir;
  std::ofstream(dir / "small") << "language:1\n";
  std::ofstream(dir / "exact") << std::string(16, 'x');
  std::ofstream(dir / "over") << std::string(17, 'x');
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // 20 GB that take no room: read whole it would exhaust the program.
  {
    const int fd = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 20LL * 1000 * 1000 * 1000), 0);
    ::close(fd);
  }
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "small", dir / "link");
  struct Case {
    const char* name;
    bool followLinks;
    ReadStatus status;
    std::string bytes;
  };
  const Case cases[] = {
      {"small", false, ReadStatus::kRead, "language:1\n"},
      {"exact", false, ReadStatus::kRead, std::string(16, 'x')},
      {"over", false, ReadStatus::kTooLarge, ""},
      {"sparse", false, ReadStatus::kTooLarge, ""},
      {"fifo", false, ReadStatus::kNotRegular, ""},
      {"zero", false, ReadStatus::kNotRegular, ""},
      {"zero", true, ReadStatus::kNotRegular, ""},
      {"link", false, ReadStatus::kNotRegular, ""},
      {"link", true, ReadStatus::kRead, "language:1\n"},
      {"missing", false, ReadStatus::kMissing, ""},
      {".", false, ReadStatus::kNotRegular, ""},
  };
  for (const auto& c : cases) {
    std::string bytes = "left over";
    EXPECT_EQ(ReadBoundedFile(dir / c.name, 16, bytes, c.followLinks), c.status) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

}  // namespace
