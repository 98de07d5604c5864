// The whole-file copy: every byte, every count checked, nothing shortened left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/CopyLoop.h"
#include "Files/FileCopy.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

namespace {

using plat::files::CopyResult;

// Byte i is (i*131 + i/251) mod 256, for example 0, 131 and 6 for i = 0, 1, 2. The i/251 term
// keeps the bytes from simply repeating every 256, so a chunk copied to the wrong offset would not
// match.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Reads the whole file as bytes; a missing file reads as an empty string.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lengths cover empty, one byte, exactly one chunk, and three chunks plus a tail. The target
// is first filled with four chunks of 'x', longer than any source, so bytes left past the copied
// length would show up.
TEST(FileCopy, CopiesEveryByteAndReplacesALongerTarget) {
  testsupport::TempDir dir;
  const size_t chunk = plat::files::kCopyChunk;
  for (const size_t length : {size_t{0}, size_t{1}, chunk, 3 * chunk + 7}) {
    const std::string bytes = Pattern(length);
    WriteFile(dir / "source", bytes);
    WriteFile(dir / "target", std::string(4 * chunk, 'x'));
    const CopyResult copied = plat::files::CopyWholeFile(dir / "source", dir / "target");
    EXPECT_TRUE(copied.Ok()) << length << " stage " << int(copied.failedAt) << " error " << copied.systemError;
    EXPECT_EQ(copied.bytes, length);
    EXPECT_EQ(ReadFile(dir / "target"), bytes) << length;
  }
}

TEST(FileCopy, AMissingSourceOrAnUncreatableTargetFailsAtItsStage) {
  testsupport::TempDir dir;
  WriteFile(dir / "source", "abc");
  const CopyResult missing = plat::files::CopyWholeFile(dir / "absent", dir / "target");
  EXPECT_EQ(missing.failedAt, CopyResult::kOpenSource);
  EXPECT_EQ(missing.systemError, 2u);  // file not found on both systems
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  // A folder given as the source fails at the stage where the source is opened.
  EXPECT_EQ(plat::files::CopyWholeFile(dir.path(), dir / "target").failedAt, CopyResult::kOpenSource);
  const CopyResult noFolder = plat::files::CopyWholeFile(dir / "source", dir / "absent" / "target");
  EXPECT_EQ(noFolder.failedAt, CopyResult::kCreateTarget);
  EXPECT_NE(noFolder.systemError, 0u);
}

// Ends that give a source of `given` bytes and take at most `room` bytes per write.
class FakeEnds final : public plat::files::CopyEnds {
 public:
  // Read never touches the buffer: it counts down left_ and returns readError only once nothing is
  // left. Write takes at most room_ bytes and returns writeError even when it took some.
  FakeEnds(uint64_t given, uint32_t room, uint32_t readError, uint32_t writeError)
      : left_(given), room_(room), readError_(readError), writeError_(writeError) {}
  uint32_t Read(void*, uint32_t length, uint32_t& done) override {
    done = static_cast<uint32_t>(std::min<uint64_t>(left_, length));
    left_ -= done;
    if (readError_ != 0 && done == 0) return readError_;
    return 0;
  }
  uint32_t Write(const void*, uint32_t length, uint32_t& done) override {
    done = std::min(length, room_);
    written += done;
    return writeError_;
  }
  uint64_t written = 0;

 private:
  uint64_t left_;
  uint32_t room_;
  uint32_t readError_;
  uint32_t writeError_;
};

TEST(FileCopy, EveryCountIsChecked) {
  const uint32_t chunk = plat::files::kCopyChunk;
  struct Case {
    const char* what;
    uint64_t reported, given;
    uint32_t room, readError, writeError;
    CopyResult::Stage stage;
    uint32_t error;
  };
  // reported is the size CopyLoop is told to expect. A room of chunk - 1 makes the first write
  // short with no error. A given below reported ends the source early. A given above reported
  // shows that the loop reads once more after the reported size, and a read error at that end is
  // caught too. When only a count was wrong, the error is 0.
  const Case cases[] = {
      {"whole", 2 * chunk + 5, 2 * chunk + 5, chunk, 0, 0, CopyResult::kDone, 0},
      {"short write", 2 * chunk, 2 * chunk, chunk - 1, 0, 0, CopyResult::kWrite, 0},
      {"write error", chunk, chunk, chunk, 0, 28, CopyResult::kWrite, 28},
      {"read error at the end", chunk, chunk, chunk, 5, 0, CopyResult::kRead, 5},
      {"source ended early", chunk + 10, chunk, chunk, 0, 0, CopyResult::kRead, 0},
      {"source grew", chunk, chunk + 10, chunk, 0, 0, CopyResult::kRead, 0},
  };
  for (const Case& c : cases) {
    FakeEnds ends(c.given, c.room, c.readError, c.writeError);
    const CopyResult result = plat::files::CopyLoop(ends, c.reported);
    EXPECT_EQ(result.failedAt, c.stage) << c.what;
    EXPECT_EQ(result.systemError, c.error) << c.what;
    if (c.stage == CopyResult::kDone) {
      EXPECT_EQ(result.bytes, c.reported) << c.what;
    }
  }
}

#if !defined(_WIN32)
// A file-size limit makes the system take only part of a write: the copy fails and removes the
// shortened target.
TEST(FileCopy, AShortWriteFailsAndLeavesNoShortenedTarget) {
  testsupport::TempDir dir;
  WriteFile(dir / "source", Pattern(100000));
  CopyResult copied{};
  {
    // 10000 bytes against a 100000-byte source: the write that crosses the limit is taken only in
    // part, and the limit lasts only for this block.
    testsupport::FileSizeLimit limit(10000);
    copied = plat::files::CopyWholeFile(dir / "source", dir / "target");
  }
  EXPECT_EQ(copied.failedAt, CopyResult::kWrite);
  EXPECT_EQ(copied.systemError, 0u) << "the first write is short, not refused";
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

// owner_all gives the source the owner's execute bit, which the copy must carry. A symbolic link
// in the target's place is refused when the target is created, and the file it points to keeps its
// content.
TEST(FileCopy, KeepsThePermissionBitsAndRefusesALinkInTheTargetsPlace) {
  testsupport::TempDir dir;
  WriteFile(dir / "tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "tool", std::filesystem::perms::owner_all);
  ASSERT_TRUE(plat::files::CopyWholeFile(dir / "tool", dir / "copy").Ok());
  EXPECT_EQ(std::filesystem::status(dir / "copy").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);

  WriteFile(dir / "other", "keep");
  std::filesystem::create_symlink(dir / "other", dir / "link");
  EXPECT_EQ(plat::files::CopyWholeFile(dir / "tool", dir / "link").failedAt, CopyResult::kCreateTarget);
  EXPECT_EQ(ReadFile(dir / "other"), "keep");
}
#endif

}  // namespace
